/*
 * Builds the option table and reads a command line against it. flag, value, number and foreign
 * each append one Option. parse walks the arguments once, looks each name up with find, and hands
 * values to the option's take function. The first refusal is stored by fail, which also ends parse
 * by returning false. Options must be added before parse, since find only sees entries already in
 * options_.
 */
#include "lib/core/OptionParser.h"

void OptionParser::flag(const QStringList& names, bool* seen) {
    Option option;
    option.names = names;
    option.seen = seen;
    options_.push_back(std::move(option));
}

void OptionParser::value(const QString& name, const QString& what, Take take) {
    Option option;
    option.names = {name};
    option.what = what;
    option.take = std::move(take);
    options_.push_back(std::move(option));
}

void OptionParser::value(const QString& name, const QString& what, QString* target) {
    value(name, what, [target](const QString& value) {
        *target = value;
        return QString();
    });
}

void OptionParser::number(const QString& name, qint64 min, qint64 max, std::function<void(qint64)> take) {
    value(name, QStringLiteral("N"), [name, min, max, take = std::move(take)](const QString& value) {
        // Digits only: toLongLong alone would also take "+5", " 5" and "0x5".
        bool digits = !value.isEmpty();
        for (int i = 0; i < value.size() && digits; ++i)
            digits = value[i].isDigit() || (i == 0 && value[i] == QLatin1Char('-') && value.size() > 1);
        bool ok = false;
        // toLongLong clears ok on overflow, so twenty digits are refused, not wrapped. For
        // number("--io-threads", 1, 64), the value "70" parses to 70, fails n > max, and the
        // message names the range 1 to 64.
        const qint64 n = digits ? value.toLongLong(&ok) : 0;
        if (!ok || n < min || n > max)
            return QStringLiteral("%1 wants a whole number from %2 to %3, not '%4'")
                .arg(name, QString::number(min), QString::number(max), value);
        take(n);
        return QString();
    });
}

void OptionParser::foreign(const QStringList& names, bool withValue) {
    Option option;
    option.names = names;
    option.foreign = true;
    if (withValue) option.what = QStringLiteral("VALUE");
    options_.push_back(std::move(option));
}

const OptionParser::Option* OptionParser::find(const QString& name) const {
    for (const Option& option : options_) {
        if (option.names.contains(name)) return &option;
        // A toolkit takes its own options with one dash or two.
        if (option.foreign && name.startsWith(QLatin1String("--")) && option.names.contains(name.mid(1)))
            return &option;
    }
    return nullptr;
}

bool OptionParser::fail(const QString& problem) {
    problem_ = problem;
    return false;
}

bool OptionParser::parse(const QStringList& arguments) {
    problem_.clear();
    arguments_.clear();
    bool optionsEnded = false;
    // Index 0 is the program's name and is never read as an option or an argument.
    for (int index = 1; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        // Anything not starting with a dash, a bare "-", and everything after "--" is kept as an
        // argument, in order.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            arguments_ << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // The name ends at the first "=", so "--home=/a=b" is looked up as "--home" with the value
        // "/a=b".
        const QString name = equals < 0 ? argument : argument.left(equals);
        const Option* option = find(name);
        if (!option) {
            // Unknown options are kept only once an argument has been collected, so one that comes
            // before the command word is still refused.
            if (keepUnknown_ && !arguments_.isEmpty()) {
                arguments_ << argument;
                continue;
            }
            return fail(QStringLiteral("unknown option %1").arg(name));
        }
        if (option->foreign) {
            // The value of a foreign option is skipped when no "=" carries it; if it was the last
            // argument, index passes the end and the loop stops.
            if (!option->what.isEmpty() && equals < 0) ++index;
            continue;
        }
        if (option->what.isEmpty()) {
            if (equals >= 0) return fail(QStringLiteral("%1 takes no value").arg(name));
            if (option->seen) *option->seen = true;
            continue;
        }
        QString value;
        if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else if (index + 1 < arguments.size()) {
            // The next argument is taken as the value even if it starts with a dash: "--home
            // --help" sets home to "--help".
            value = arguments[++index];
        }
        // A trailing "--home" and "--home=" both leave the value empty and are refused here.
        if (value.isEmpty()) return fail(QStringLiteral("%1 needs %2").arg(name, option->what));
        const QString refused = option->take(value);
        if (!refused.isEmpty()) return fail(refused);
    }
    return true;
}

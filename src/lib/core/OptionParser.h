#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The command line of every program of ours, declared as a table and read the same way: options
// are matched by their whole name (never by a prefix, so `--homeX` is not `--home`), a value
// follows as the next argument or after "=", "--" ends the options, and anything that is no option
// is an argument, kept in order. A program prints problem() with its usage and exits with 2 when
// parse() refuses the line.
//
//   OptionParser options;
//   options.flag({"--help", "-h"}, &help);
//   options.value("--home", "DIR", &home);
//   options.number("--io-threads", 1, 64, [&](qint64 n) { threads = int(n); });
//   if (!options.parse(arguments)) return usageError(options.problem());
class OptionParser {
public:
    // Takes an option's value; answers why the value is refused, or an empty text when it is taken.
    using Take = std::function<QString(const QString& value)>;

    // An option without a value; `names` are its spellings ("--help", "-h").
    void flag(const QStringList& names, bool* seen);
    // An option with a value, `--name VALUE` or `--name=VALUE`; `what` names the value in messages
    // ("DIR"). An empty value is refused before `take` sees it.
    void value(const QString& name, const QString& what, Take take);
    // The same, storing the value as given.
    void value(const QString& name, const QString& what, QString* target);
    // A whole decimal number from `min` to `max`.
    void number(const QString& name, qint64 min, qint64 max, std::function<void(qint64)> take);
    // Options another part of the program reads for itself (a toolkit's own `-platform NAME`): stepped
    // over, with the argument after them when `withValue` and no "=" carries it (what follows "="
    // is theirs too). Each is known with one dash and with two.
    void foreign(const QStringList& names, bool withValue);
    // From the first argument on, an option the table does not know is kept as an argument instead of
    // refused: a program whose first argument picks a command that reads options of its own.
    void keepUnknownAfterFirstArgument() { keepUnknown_ = true; }

    // Reads `arguments`, the program's name first. False, with the reason in problem(), for an
    // unknown option, a missing or empty value, a value given to a flag or a value refused by its
    // option; the first such problem ends the reading.
    bool parse(const QStringList& arguments);
    const QString& problem() const { return problem_; }
    // What was no option, in order; after "--" everything is.
    const QStringList& arguments() const { return arguments_; }

private:
    struct Option {
        QStringList names;
        QString what;  // empty for a flag
        Take take;
        bool* seen = nullptr;
        bool foreign = false;
    };
    const Option* find(const QString& name) const;
    bool fail(const QString& problem);

    std::vector<Option> options_;
    bool keepUnknown_ = false;
    QString problem_;
    QStringList arguments_;
};

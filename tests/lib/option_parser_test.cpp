/*
 * Drives OptionParser through a table of command lines, with options registered as a program
 * would: a path value, a value checked by a callback, a bounded number, a flag with an alias, and
 * two options that belong to another library. readLine builds a fresh parser for each line, puts a
 * program name in front, and captures the verdict, the problem text, the remaining arguments and
 * each target. Cases then compare either the exact error message or the results.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "lib/core/OptionParser.h"

namespace {

// What one program-shaped table read from one command line.
struct Read {
    // Holds the result of parse().
    bool ok = false;
    QString problem;
    QStringList arguments;
    QString home, host;
    // -1 marks that the number callback never ran; the accepted range starts at 1, so no parsed
    // value can be -1.
    qint64 threads = -1;
    bool help = false;
};

Read readLine(const QStringList& line, bool keepUnknown) {
    Read read;
    OptionParser parser;
    parser.value(QStringLiteral("--home"), QStringLiteral("DIR"), &read.home);
    // The callback answers an empty string to accept a value and a message to refuse it. The
    // message becomes the parser's problem word for word, as the ValueRefusedByItsOption case
    // expects.
    parser.value(QStringLiteral("--host"), QStringLiteral("HOST"), [&read](const QString& value) {
        if (value.contains(QLatin1Char(' ')))
            return QStringLiteral("--host wants a name, not '%1'").arg(value);
        read.host = value;
        return QString();
    });
    // The range 1 to 64 is inclusive. Words, a leading '+' and values outside the range are all
    // refused with one message that names both bounds.
    parser.number(QStringLiteral("--threads"), 1, 64, [&read](qint64 n) { read.threads = n; });
    parser.flag({QStringLiteral("--help"), QStringLiteral("-h")}, &read.help);
    // In ForeignOptionsSteppedOver, -platform takes "offscreen" with it and -reverse takes
    // nothing. --platform=xcb is stepped over as well, which leaves only pic.jpg as an argument.
    parser.foreign({QStringLiteral("-platform")}, true);
    parser.foreign({QStringLiteral("-reverse")}, false);
    // Once a positional argument has been seen, unknown options pass through as arguments, but
    // known ones are still consumed and checked, as the last three table cases show.
    if (keepUnknown) parser.keepUnknownAfterFirstArgument();
    // parse receives argv-style input, so element 0 is a program name and never appears in
    // arguments().
    QStringList arguments{QStringLiteral("program")};
    arguments += line;
    read.ok = parser.parse(arguments);
    read.problem = parser.problem();
    read.arguments = parser.arguments();
    return read;
}

struct Case {
    const char* name;
    QStringList line;
    bool keepUnknown;
    const char* problem;  // nullptr: the line is taken
    QStringList arguments;
    QString home;
};

class OptionParserTest : public ::testing::TestWithParam<Case> {};

TEST_P(OptionParserTest, ReadsTheLineOrSaysWhyNot) {
    const Case& c = GetParam();
    const Read read = readLine(c.line, c.keepUnknown);
    // When a problem is expected, only the verdict and the exact message are compared.
    if (c.problem) {
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.problem, QString::fromUtf8(c.problem));
        return;
    }
    EXPECT_TRUE(read.ok) << read.problem.toStdString();
    EXPECT_TRUE(read.problem.isEmpty());
    EXPECT_EQ(read.arguments, c.arguments);
    EXPECT_EQ(read.home, c.home);
}

// Options match by full name only, never by prefix or abbreviation. A value comes from the next
// argument or from after the first '=', so --home=/p=q gives /p=q, and an empty value counts as
// missing. "--" ends option parsing, while a lone "-" is an ordinary argument.
INSTANTIATE_TEST_SUITE_P(
    Lines, OptionParserTest,
    ::testing::Values(
        Case{"ValueAsNextArgument", {"--home", "/p", "file"}, false, nullptr, {"file"}, "/p"},
        Case{"ValueAfterEquals", {"file", "--home=/p=q"}, false, nullptr, {"file"}, "/p=q"},
        Case{"NoPrefixMatching", {"--homeX", "/p"}, false, "unknown option --homeX", {}, ""},
        Case{"NoPrefixMatchingWithEquals", {"--homeX=/p"}, false, "unknown option --homeX", {}, ""},
        Case{"NoAbbreviation", {"--hom", "/p"}, false, "unknown option --hom", {}, ""},
        Case{"UnknownSingleDash", {"-x"}, false, "unknown option -x", {}, ""},
        Case{"MissingValue", {"--home"}, false, "--home needs DIR", {}, ""},
        Case{"EmptyValue", {"--home="}, false, "--home needs DIR", {}, ""},
        Case{"ValueRefusedByItsOption", {"--host", "a b"}, false, "--host wants a name, not 'a b'", {}, ""},
        Case{"ValueGivenToAFlag", {"--help=yes"}, false, "--help takes no value", {}, ""},
        Case{"NumberNotANumber",
             {"--threads", "four"},
             false,
             "--threads wants a whole number from 1 to 64, not 'four'",
             {},
             ""},
        Case{"NumberWithSign",
             {"--threads=+4"},
             false,
             "--threads wants a whole number from 1 to 64, not '+4'",
             {},
             ""},
        Case{"NumberBelowRange",
             {"--threads", "0"},
             false,
             "--threads wants a whole number from 1 to 64, not '0'",
             {},
             ""},
        Case{"NumberAboveRange",
             {"--threads", "65"},
             false,
             "--threads wants a whole number from 1 to 64, not '65'",
             {},
             ""},
        Case{"DoubleDashEndsOptions", {"--", "--home", "-x"}, false, nullptr, {"--home", "-x"}, ""},
        Case{"LoneDashIsAnArgument", {"-", "--home", "/p"}, false, nullptr, {"-"}, "/p"},
        Case{"ForeignOptionsSteppedOver",
             {"-platform", "offscreen", "--platform=xcb", "-reverse", "pic.jpg"},
             false,
             nullptr,
             {"pic.jpg"},
             ""},
        Case{"UnknownRefusedBeforeTheFirstArgument",
             {"--json", "list"},
             true,
             "unknown option --json",
             {},
             ""},
        Case{"UnknownKeptAfterTheFirstArgument",
             {"get", "--to", "/d", "--home", "/p", "7", "--json"},
             true,
             nullptr,
             {"get", "--to", "/d", "7", "--json"},
             "/p"},
        Case{"KnownOptionsStillCheckedAfterTheFirstArgument",
             {"get", "--threads", "x"},
             true,
             "--threads wants a whole number from 1 to 64, not 'x'",
             {},
             ""}),
    [](const auto& info) { return info.param.name; });

// Covers what the table leaves out: the -h alias, the '=' form for a number, and the values that
// reach their targets. The last line shows that no state carries over from one readLine call to
// the next.
TEST(OptionParserValuesTest, FlagsAndNumbersReachTheirTargets) {
    const Read read = readLine({"-h", "--threads=12", "--host", "example.org"}, false);
    ASSERT_TRUE(read.ok) << read.problem.toStdString();
    EXPECT_TRUE(read.help);
    EXPECT_EQ(read.threads, 12);
    EXPECT_EQ(read.host, QStringLiteral("example.org"));
    // A second reading starts afresh.
    EXPECT_FALSE(readLine({}, false).help);
}

}  // namespace

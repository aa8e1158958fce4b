// The command lines of the two clients, run as the programs themselves: an unknown or malformed
// option is wrong usage (status 2, the reason and the usage on standard error, nothing on standard
// output, nothing started), and every option they document is taken where they document it.
#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include "TestSupport.h"
#include "support/ProgramRun.h"

namespace {

struct OptionCase {
    const char* name;
    const char* program;
    QStringList arguments;
    int status;
    const char* says;  // on standard error for a refusal, on standard output otherwise
};

// What a refusal shows with its reason: the usage (for parcelo the synopsis of the program or of the
// command whose options were wrong, and where to read more).
QString usageLine(const QString& program) {
    return program == QLatin1String("parcelo") ? QStringLiteral("usage: parcelo ")
                                               : QStringLiteral("Usage: orvix-parcelo [options] [PICTURE]");
}

class ProgramOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ProgramOptionsTest, RefusesWhatItDoesNotKnowAndTakesWhatItDocuments) {
    const OptionCase& c = GetParam();
    const QString program = QString::fromLatin1(c.program);
    // A profile of the test's own, so that nothing reaches a real one even if a case went wrong.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("ORVIX_PARCELO_HOME"),
                       TestSupport::makeTempDir(QStringLiteral("parcelo-options")));
    environment.insert(QStringLiteral("ORVIX_PARCELO_SERVICE_HOST"), QStringLiteral("127.0.0.1:1"));
    const ProgramRun run = runProgram(program, c.arguments, environment, 60000);
    ASSERT_EQ(run.status, c.status) << run.err.toStdString();
    const QString says = QString::fromUtf8(c.says);
    if (c.status == 2) {
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.startsWith(program + QStringLiteral(": ") + says)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(usageLine(program))) << run.err.toStdString();
        if (program == QLatin1String("parcelo"))
            EXPECT_TRUE(run.err.contains(QStringLiteral("Try 'parcelo --help'.")));
    } else {
        EXPECT_TRUE(run.out.contains(says)) << run.out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgramOptionsTest,
    ::testing::Values(
        // parcelo: its options before or after the command, whole names only.
        OptionCase{
            "CliOptionNamePrefixed", "parcelo", {"--homeX", "/tmp", "pull"}, 2, "unknown option --homeX"},
        OptionCase{"CliOptionNameShortened", "parcelo", {"--hom", "/tmp", "pull"}, 2, "unknown option --hom"},
        OptionCase{"CliPrefixedAfterTheCommandIsTheCommands",
                   "parcelo",
                   {"pull", "--homeX", "/tmp"},
                   2,
                   "pull takes no arguments"},
        OptionCase{"CliHomeEmpty", "parcelo", {"--home=", "pull"}, 2, "--home needs a folder"},
        OptionCase{
            "CliHostEmpty", "parcelo", {"pull", "--service-host="}, 2, "--service-host needs HOST[:PORT]"},
        OptionCase{"CliHostMalformed",
                   "parcelo",
                   {"--upload-host", "host:0", "pull"},
                   2,
                   "--upload-host wants HOST[:PORT] (a port from 1 to 65535), not 'host:0'"},
        OptionCase{"CliFlagWithValue", "parcelo", {"--version=2"}, 2, "--version takes no value"},
        // The commands read their own options the same way.
        OptionCase{"CliCommandValueMissing", "parcelo", {"get", "7", "--to"}, 2, "--to needs a directory"},
        OptionCase{
            "CliCommandOptionPrefixed", "parcelo", {"get", "7", "--tox", "/tmp"}, 2, "unknown option --tox"},
        OptionCase{
            "CliCommandTwoIds", "parcelo", {"get", "7", "--to=/tmp", "8"}, 2, "get takes one message id"},
        OptionCase{"CliCommandFlagWithValue", "parcelo", {"list", "--json=yes"}, 2, "--json takes no value"},
        OptionCase{"CliCommandFlagAndFile",
                   "parcelo",
                   {"send-photo", "--retry", "picture.jpg"},
                   2,
                   "send-photo takes one picture file, or --retry"},
        OptionCase{"CliOptionsTaken",
                   "parcelo",
                   {"--home", "/tmp/parcelo-options-unused", "--service-host=127.0.0.1:8080", "--upload-host",
                    "[::1]:8081", "--version"},
                   0,
                   "parcelo "},
        OptionCase{"CliOptionsTakenAfterTheCommand",
                   "parcelo",
                   {"list", "--json", "--home=/tmp/unused", "-h"},
                   0,
                   "usage: parcelo list"},
        // orvix-parcelo: the same options, Qt's own stepped over, pictures as arguments.
        OptionCase{
            "WindowOptionNamePrefixed", "orvix-parcelo", {"--homeX", "/tmp"}, 2, "unknown option --homeX"},
        OptionCase{"WindowOptionNameShortened",
                   "orvix-parcelo",
                   {"--screenshot", "/tmp"},
                   2,
                   "unknown option --screenshot"},
        OptionCase{"WindowOptionAfterAPicture",
                   "orvix-parcelo",
                   {"picture.jpg", "--homeX=/tmp"},
                   2,
                   "unknown option --homeX"},
        OptionCase{"WindowHomeMissing", "orvix-parcelo", {"--home"}, 2, "--home needs a folder"},
        OptionCase{"WindowHostMalformed",
                   "orvix-parcelo",
                   {"--service-host", "nonsense:abc"},
                   2,
                   "--service-host wants HOST[:PORT] (a port from 1 to 65535), not 'nonsense:abc'"},
        OptionCase{"WindowHostWithSpace",
                   "orvix-parcelo",
                   {"--upload-host=a b"},
                   2,
                   "--upload-host wants HOST[:PORT] (a port from 1 to 65535), not 'a b'"},
        OptionCase{"WindowUnknownSingleDash", "orvix-parcelo", {"-x"}, 2, "unknown option -x"},
        OptionCase{"WindowLanguageUnknown",
                   "orvix-parcelo",
                   {"--language", "fr"},
                   2,
                   "--language wants system, zh or en, not 'fr'"},
        OptionCase{
            "WindowLanguageMissing", "orvix-parcelo", {"--language"}, 2, "--language needs system, zh or en"},
        OptionCase{"WindowFlagWithValue", "orvix-parcelo", {"--help=all"}, 2, "--help takes no value"},
        OptionCase{"WindowOptionsTaken",
                   "orvix-parcelo",
                   {"-platform", "offscreen", "--home", "/tmp/parcelo-options-unused", "--service-host",
                    "127.0.0.1:8080", "--upload-host=127.0.0.1:8081", "--language=en", "--version"},
                   0,
                   "1."},
        OptionCase{"WindowHelp", "orvix-parcelo", {"-h"}, 0, "--home DIR"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

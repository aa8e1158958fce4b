// The command lines of the service and of the phone simulator, run as the programs themselves: an
// unknown or malformed option is wrong usage (status 2, the reason and the usage on standard error,
// nothing started and nothing sent), and the options they document are taken.
#include <gtest/gtest.h>

#include "support/ProgramRun.h"
#include "support/ServiceProcess.h"

namespace {

// name becomes the test's parameter name through the naming lambda of the instantiation. status is
// the expected exit status. says must follow "<program>: " at the start of standard error when
// status is 2, and only appear somewhere in standard output otherwise.
struct OptionCase {
    const char* name;
    const char* program;
    QStringList arguments;
    int status;
    const char* says;  // on standard error for a refusal, on standard output otherwise
};

// A well-formed device id of 32 hexadecimal digits. It keeps the simulator cases on their one
// intended fault; SimDevidMalformed swaps in a short id instead.
const char kDevid[] = "0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A";

class ServerProgramOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ServerProgramOptionsTest, RefusesWhatItDoesNotKnow) {
    const OptionCase& c = GetParam();
    const QString program = QString::fromLatin1(c.program);
    // The exit status is checked first. The standard error text is attached to the failure so a
    // wrong status shows why.
    const ProgramRun run = runProgram(program, c.arguments, {}, 60000);
    ASSERT_EQ(run.status, c.status) << run.err.toStdString();
    const QString says = QString::fromUtf8(c.says);
    // A usage error must print nothing on standard output. Standard error must begin with the
    // program name, ": " and the reason, and contain "usage: " plus the program name and a space,
    // so a usage line must follow.
    if (c.status == 2) {
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.startsWith(program + QStringLiteral(": ") + says)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("usage: ") + program + QLatin1Char(' ')))
            << run.err.toStdString();
    } else {
        // The help cases (status 0) only need the expected text somewhere in standard output.
        EXPECT_TRUE(run.out.contains(says)) << run.out.toStdString();
    }
}

// Port 1 of loopback: nobody listens there, so a phone simulator that went to the network anyway
// would fail with status 1, not 2.
INSTANTIATE_TEST_SUITE_P(
    Lines, ServerProgramOptionsTest,
    ::testing::Values(
        OptionCase{
            "ServiceOptionNamePrefixed", "parcelo-service", {"--homeX", "/tmp"}, 2, "unknown option --homeX"},
        OptionCase{"ServiceOptionNameShortened",
                   "parcelo-service",
                   {"--max-file", "5"},
                   2,
                   "unknown option --max-file"},
        OptionCase{"ServiceListenWithoutPort",
                   "parcelo-service",
                   {"--listen", "127.0.0.1"},
                   2,
                   "--listen wants HOST:PORT (a port from 0 to 65535), not '127.0.0.1'"},
        OptionCase{"ServiceTrustedProxyNotAnAddress",
                   "parcelo-service",
                   {"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "proxy.example.org"},
                   2,
                   "--trusted-proxy wants an IP address, not 'proxy.example.org'"},
        OptionCase{"ServiceListenWithoutHost",
                   "parcelo-service",
                   {"--listen=:8080"},
                   2,
                   "--listen wants HOST:PORT (a port from 0 to 65535), not ':8080'"},
        OptionCase{"ServiceListenPortTooLarge",
                   "parcelo-service",
                   {"--listen", "127.0.0.1:65536"},
                   2,
                   "--listen wants HOST:PORT (a port from 0 to 65535), not '127.0.0.1:65536'"},
        OptionCase{"ServiceLimitNotANumber",
                   "parcelo-service",
                   {"--max-file-mb", "ten"},
                   2,
                   "--max-file-mb wants a whole number from 0 to"},
        OptionCase{"ServiceLimitNegative",
                   "parcelo-service",
                   {"--retention-days=-1"},
                   2,
                   "--retention-days wants a whole number from 0 to"},
        OptionCase{"ServiceLimitBelowItsRange",
                   "parcelo-service",
                   {"--io-threads", "0"},
                   2,
                   "--io-threads wants a whole number from 1 to 64, not '0'"},
        OptionCase{"ServiceLimitAboveItsRange",
                   "parcelo-service",
                   {"--worker-threads", "257"},
                   2,
                   "--worker-threads wants a whole number from 1 to 256, not '257'"},
        OptionCase{"ServiceValueMissing", "parcelo-service", {"--data"}, 2, "--data needs DIR"},
        OptionCase{"ServiceStrayArgument", "parcelo-service", {"serve"}, 2, "unexpected argument 'serve'"},
        OptionCase{"ServiceHelp", "parcelo-service", {"-h"}, 0, "usage: parcelo-service"},
        OptionCase{"SimOptionNamePrefixed",
                   "parcelo-phone-sim",
                   {"--serviceX", "http://127.0.0.1:1", "--devid", kDevid, "register"},
                   2,
                   "unknown option --serviceX"},
        OptionCase{"SimDevidMalformed",
                   "parcelo-phone-sim",
                   {"--service", "http://127.0.0.1:1", "--devid", "0A0A", "register"},
                   2,
                   "--devid wants 32 hexadecimal digits, not '0A0A'"},
        OptionCase{"SimServiceMissing",
                   "parcelo-phone-sim",
                   {"--devid", kDevid, "register"},
                   2,
                   "--service and --devid are needed"},
        OptionCase{"SimUnknownCommand",
                   "parcelo-phone-sim",
                   {"--service", "http://127.0.0.1:1", "--devid", kDevid, "frob"},
                   2,
                   "unknown command frob"},
        OptionCase{"SimPasswordMissing",
                   "parcelo-phone-sim",
                   {"--service=http://127.0.0.1:1", "--devid", kDevid, "permit"},
                   2,
                   "wrong number of arguments for permit"},
        OptionCase{"SimExtraArgument",
                   "parcelo-phone-sim",
                   {"pull", "now", "--service", "http://127.0.0.1:1", "--devid", kDevid},
                   2,
                   "wrong number of arguments for pull"},
        OptionCase{"SimHelp", "parcelo-phone-sim", {"--help"}, 0, "photo FILE.jpg [PASSWORD]"}),
    [](const auto& info) { return info.param.name; });

// The documented spellings are taken: each limit with "=" or as the next argument, and the service
// runs with what it was given.
TEST(ServerProgramOptionsTakenTest, TheServiceRunsWithTheLimitsItWasGiven) {
    // Limits are given in both spellings, "=value" and value as the next argument. The log must
    // show the retention days taken, and the public URL given without a trailing slash must be
    // logged with one.
    ServiceProcess service({"--retention-days=7", "--io-threads", "3", "--max-file-mb", "8", "--public-url",
                            "http://drop.example.org"});
    // Whether the process is running is checked before any log text, and its log is printed if it
    // did not start.
    ASSERT_TRUE(service.running()) << service.log().toStdString();
    EXPECT_TRUE(service.log().contains(QStringLiteral("kept 7 days"))) << service.log().toStdString();
    EXPECT_TRUE(service.log().contains(QStringLiteral("web front end at http://drop.example.org/")))
        << service.log().toStdString();
}

}  // namespace

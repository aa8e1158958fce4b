/*
 * Implements `register`. It parses the optional --separate-device flag. When the flag is set and
 * the profile has no hardware address in its configuration, it refuses a profile that is already
 * registered and otherwise writes a generated address before registering. Registration then goes
 * through the registration helper, and on success the share ID is printed.
 */
#include "cli/RegisterCommand.h"

#include "lib/core/OptionParser.h"
#include "model/User.h"
#include "platform/AppConfig.h"
#include "platform/DeviceIdentity.h"

QString RegisterCommand::summary() const { return QStringLiteral("register this device and print its express number"); }

QString RegisterCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo register [--separate-device]\n"
        "\n"
        "Registers the device with the service when the account has no express number yet, then\n"
        "prints the express number senders use (the personal one when set).\n"
        "\n"
        "The device is known by the machine's hardware address, so every profile on one machine is\n"
        "the same device with the same express number. --separate-device, on a profile that has not\n"
        "registered yet, gives the profile a generated address of its own (hardware_address in\n"
        "<profile>/config.ini) and so a device and number of its own: two clients side by side.");
}

bool RegisterCommand::parseArguments(const QStringList& arguments, QString* problem) {
    OptionParser parser;
    parser.flag({QStringLiteral("--separate-device")}, &separateDevice_);
    // The command name is put in front of the arguments as the first word the parser reads; any
    // positional word left over after the flag makes the call fail.
    if (!parser.parse(QStringList{name()} + arguments) || !parser.arguments().isEmpty()) {
        *problem = QStringLiteral("register takes no arguments but --separate-device");
        return false;
    }
    // When the environment variable already names the hardware address, a generated one would have
    // no effect, so the flag is refused.
    if (separateDevice_ && !qEnvironmentVariableIsEmpty("ORVIX_PARCELO_HWADDR")) {
        *problem = QStringLiteral("ORVIX_PARCELO_HWADDR names the device already; unset it for --separate-device");
        return false;
    }
    return true;
}

void RegisterCommand::run() {
    // When config.ini already holds an address, the flag changes nothing and the command only
    // registers or prints the number.
    if (separateDevice_ && AppConfig::hardwareAddress().isEmpty()) {
        User* user = User::defaultUser();
        // The identifier is derived once and kept in the account: a profile that has one is that
        // device for good.
        if (!user->devid().isEmpty() || !user->toid().isEmpty())
            return finishLocally(QStringLiteral("this profile is already registered as a device (number %1); a separate device "
                                                "needs a new profile (--home DIR)")
                                     .arg(user->shareID()));
        const QString address = DeviceIdentity::generateLocalHardwareAddress();
        // A failed write ends the command before any registration is attempted.
        if (!AppConfig::store(AppConfig::Key::HardwareAddress, address))
            return finishLocally(QStringLiteral("cannot write %1").arg(AppConfig::configFilePath()));
    }
    registration_.ensureRegistered([this](bool registered, const OptionalError& error) {
        if (!registered) return finishWithError(error);
        printLine(User::defaultUser()->shareID());
        finish(kExitSuccess);
    });
}

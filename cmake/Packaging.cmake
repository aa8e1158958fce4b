# `make package`: three .deb files, one per install component. `cli` becomes parcelo (the command
# line, its manual and completion, the user unit of `parcelo watch`: nothing of a desktop, so it
# installs on a server), `client` becomes orvix-parcelo (the window client and its desktop files),
# `service` becomes parcelo-service (the service, its web front end, its system unit and settings).
# The packages install under CMAKE_INSTALL_PREFIX, which `make package` sets to /usr, so the paths
# written into the units are the ones the files land in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvix-parcelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "OrvixParcelo")
set(CPACK_PACKAGE_CONTACT "OrvixParcelo developers <parcelo@orvix.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL cli client service)

set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each description's first line is the package's summary, the rest its long description (CPack
# indents it as the control file wants).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Release 2 moved the command line out of orvix-parcelo into a package of its own.
set(CPACK_DEBIAN_PACKAGE_RELEASE 2)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries each program links name their packages (dpkg-shlibdeps); Qt's platform,
# image format and media plugins come with those same library packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME parcelo)
set(CPACK_DEBIAN_CLI_DESCRIPTION "command-line client of the OrvixParcelo drop box
OrvixParcelo receives the texts, files and pictures someone sends to your
express number from the service's web page, keeps them, downloads their
attachments on request (resuming where they stopped) and sends photos back
to the web page.

This package holds the command-line client parcelo, for machines without a
desktop and for scripts, with a systemd user unit that keeps `parcelo watch`
receiving into ~/Downloads/Parcelo.")
# Up to release 1 orvix-parcelo carried the command line's files.
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "orvix-parcelo (<< ${PROJECT_VERSION}-2)")
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "orvix-parcelo (<< ${PROJECT_VERSION}-2)")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME orvix-parcelo)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "drop box for texts, files and pictures sent from a web page
OrvixParcelo receives the texts, files and pictures someone sends to your
express number from the service's web page, keeps them, downloads their
attachments on request (resuming where they stopped) and sends photos back
to the web page.

This package holds the window client orvix-parcelo, a phone-sized window
with its desktop entry, icon and AppStream file.")
# A CJK font shows the Chinese texts; the mp3 player wants GStreamer's plugins; mail and open-in go
# through xdg-utils; Wayland sessions want Qt's Wayland platform. Whoever installed the window client
# before the split had the command line with it, and keeps it.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "parcelo (= ${PROJECT_VERSION}-2), fonts-noto-cjk, gstreamer1.0-plugins-good, xdg-utils, qt6-wayland")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME parcelo-service)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "reference OrvixParcelo service and its web front end
parcelo-service serves the OrvixParcelo clients' API, the upload and
feedback hosts, the push channel and the web page senders use, all on one
address.

It comes with a systemd unit that runs it under a user of its own,
configured in ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/parcelo-service.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/debian/service/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/service/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/service/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/service/postrm)

include(CPack)
cpack_add_component(cli DISPLAY_NAME "OrvixParcelo command-line client")
cpack_add_component(client DISPLAY_NAME "OrvixParcelo window client")
cpack_add_component(service DISPLAY_NAME "OrvixParcelo reference service")

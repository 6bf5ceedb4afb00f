# Compiled-in configuration. The program reads no settings file and no variable
# of its own; builds (tests included) choose these values at configure time.
set(PELLVANE_PRODUCT_NAME "Pellvane")
set(PELLVANE_APP_IDENTIFIER "app.pellvane.desktop" CACHE STRING "Reverse-domain application identifier")
set(PELLVANE_UPDATE_ENDPOINT "https://updates.pellvane.app/updates/latest.json"
    CACHE STRING "The one update endpoint")
# Base64 of the maker's minisign public key file (two lines, each ending in a line feed).
set(PELLVANE_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODVEMUExMzhFQjI1RTZEMgpSV1RTNWlYck9LSFJoZXVZMllFWTJITEdqOWpOa3lRWEw0SHBQVVRrUExkZm9KNFRmTk5IVGd2Uwo="
    CACHE STRING "Base64 of the minisign public key file that signs updates")
# Written when the program is packaged (deb); empty for a plain build.
set(PELLVANE_PACKAGE_KIND "" CACHE STRING "Installer kind the program was packaged with (empty: none)")
# Test builds only: a PEM file of extra certificate authorities the updater
# trusts besides the system's, and the command (program and leading arguments,
# split at spaces) that stands in for "pkexec <install helper>" and gets the
# verified SHA-256 and the package. Empty in releases: the system's
# authorities alone, and pkexec /usr/libexec/pellvane/install-update.
set(PELLVANE_UPDATE_EXTRA_CA_FILE "" CACHE FILEPATH "Test builds only: extra CA certificates (PEM) for the updater")
set(PELLVANE_UPDATE_INSTALL_COMMAND "" CACHE STRING "Test builds only: stand-in for pkexec and the install helper")

# Deployment values, each overridable when configuring the build (-DCORVANE_API_ORIGIN=...).
set(CORVANE_VERSION "1.1.0-beta.2" CACHE STRING "the program's version")
set(CORVANE_MANIFEST_DEFAULT "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json" CACHE STRING
    "Mojang's version manifest")
set(CORVANE_API_ORIGIN "https://api.corvane.example" CACHE STRING "the maker's web API origin")
set(CORVANE_CONTENT_HOST "cdn.corvane.example" CACHE STRING "the maker's content host")
set(CORVANE_IDENTIFIER "example.corvane.ravizav" CACHE STRING "application identifier (reverse domain)")
set(CORVANE_DISCORD_CLIENT_ID "0000000000000000000" CACHE STRING "Discord application id")
# The development update key: its private half (tests/fixtures/update) signs
# the test packages. A release build sets the maker's own.
set(CORVANE_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDRCMTYxRkE3ODY4MTJFNQpSV1RsRW1oNCttR3hCSHpuZmxTM25qOXV5YTFGaGZGTGlkUnY2MDdSMGQweWNRWVFOTmw2clI0aQo="
    CACHE STRING "base64 minisign public key of the update packages")
set(CORVANE_DOWNLOAD_PAGE "https://corvane.example/ravizav" CACHE STRING "download page")
set(CORVANE_PACKAGE_MAINTAINER "Corvane <packages@corvane.example>" CACHE STRING
    "the Debian package's maintainer, name and mail address")
set(CORVANE_INVITE_URL "https://discord.corvane.example/invite" CACHE STRING "community invite link")
# The development key: its private half (tests/fixtures/client) signs the test
# and demo manifests. A release build sets the maker's own.
set(CORVANE_CLIENT_DEV_PUBKEY "t7cu9ToZ0LKg3X/6R4SeSyQ7TSc4UvBNSfVa1xxBlqQ=")
set(CORVANE_CLIENT_PUBKEY "${CORVANE_CLIENT_DEV_PUBKEY}" CACHE STRING
    "base64 Ed25519 public key that signs the client manifest")
set(CORVANE_FABRIC_META_ORIGIN "https://meta.fabricmc.net" CACHE STRING "the Fabric meta service")
set(CORVANE_MODRINTH_ORIGIN "https://cdn.modrinth.com" CACHE STRING "the second host pack mods may come from")
set(CORVANE_TOKEN_PREFIX "cvr_" CACHE STRING "four-character prefix of the web API's sign-in tokens")

include(GNUInstallDirs)
set(CORVANE_PACKAGE_NAME "corvane-servers")
# A file that only the Debian package ships, beside the program's data; the
# program finds it from its own folder, so the path is relative to the bin one.
set(CORVANE_PACKAGE_MARKER_DIR "${CMAKE_INSTALL_DATADIR}/${CORVANE_PACKAGE_NAME}")
set(CORVANE_PACKAGE_MARKER_NAME "system-package")
file(RELATIVE_PATH CORVANE_PACKAGE_MARKER "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${CORVANE_PACKAGE_MARKER_DIR}/${CORVANE_PACKAGE_MARKER_NAME}")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/corvane/build_settings.hpp @ONLY)

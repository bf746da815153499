# The Debian package (scripts/package builds it): run-time libraries found by dpkg-shlibdeps,
# LibreOffice only recommended, since the workbook reader searches without it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavolix)
set(CPACK_PACKAGE_VENDOR "Tavolix 开发组")
set(CPACK_PACKAGE_CONTACT "support@tavolix.example.com")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tavolix 开发组 <support@tavolix.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "search many spreadsheet files for texts at once")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavolix searches many spreadsheet files (.xls, .xlsx, .et) at once for one or
more texts and lists every hit: the file, the worksheet, the cell, the matched
text and the cell's text or its whole row. It has a window and a command line
for scripts.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tavolix.example.com")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc, fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)

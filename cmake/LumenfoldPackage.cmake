# The Debian package (cpack -G DEB in a build tree; scripts/dev package). Its dependencies come
# from dpkg-shlibdeps over the installed programs; fonts are no library and are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenfold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumenfold developers <dev@lumenfold.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "records a video of every parcel's packing, filed under its tracking number")
set(CPACK_PACKAGE_DESCRIPTION
    "A camera looks down on the packing bench. Lumenfold reads the courier
tracking number from the waybill (or from a USB scan gun), records an MP4 of
the packing filed under that number (or a photo in photo mode), keeps the
evidence folder tidy and finds the evidence of a parcel later. The window is
in Chinese.

lumenfold-replay plays a recorded clip through the same station without
camera or display; lumenfold-evidence lists the evidence of a data directory.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumenfold.org/")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Chinese text and the watermark need a CJK face.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
include(CPack)

# Desktop integration, the install layout and the Debian package.
#
#   <prefix>/bin/quillory                      the program
#   <prefix>/libexec/quillory/                 its helper programs
#   <prefix>/share/quillory/                   its resources
#   <prefix>/share/applications/com.quillory.app.desktop
#   <prefix>/share/icons/hicolor/*/apps/com.quillory.app.{svg,png}
#
# The build tree keeps the same share/ layout above the executables, so the
# program finds its resources the same way in both.

set(quillory_app_id com.quillory.app)
set(quillory_icon_svg ${PROJECT_SOURCE_DIR}/resources/desktop/${quillory_app_id}.svg)
set(quillory_hicolor ${PROJECT_BINARY_DIR}/share/icons/hicolor)

# The sized icons are rendered from the one drawing at build time.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(quillory_icon_files)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${quillory_hicolor}/${size}x${size}/apps/${quillory_app_id}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quillory_hicolor}/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${quillory_icon_svg}
    DEPENDS ${quillory_icon_svg} VERBATIM)
  list(APPEND quillory_icon_files ${png})
endforeach()
configure_file(${quillory_icon_svg} ${quillory_hicolor}/scalable/apps/${quillory_app_id}.svg COPYONLY)
add_custom_target(quillory_icons ALL DEPENDS ${quillory_icon_files})
add_dependencies(quillory quillory_icons)

install(TARGETS quillory RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${quillory_app_id}.desktop DESTINATION share/applications)
install(DIRECTORY ${PROJECT_BINARY_DIR}/share/icons DESTINATION share)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillory)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillory")
set(CPACK_PACKAGE_CONTACT "Quillory <quillory@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Records, transcribes and summarises calls; push-to-talk dictation")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package's programs carry no symbols (the install check says so).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Shared libraries from dpkg-shlibdeps; then what the program runs or loads
# by name: ffmpeg and ffprobe for mixing and decoding, the ffmpeg libraries
# the note player loads when it first plays (of the versions it was built
# against), the media backend's plugins for the note player.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
pkg_check_modules(PACKAGED_FFMPEG REQUIRED libavformat libavcodec libavfilter libavutil)
# What the programs load by name rather than link, for the install check to
# hold Depends to (scripts/package-depends.sh): the keychain's libsecret, Qt's
# X11 platform plugin, the player's ffmpeg libraries.
find_package(Qt6QXcbIntegrationPlugin REQUIRED CONFIG PATHS "${Qt6Gui_DIR}" NO_DEFAULT_PATH)
set(quillory_loaded_by_name "libsecret-1.so.0\n$<TARGET_FILE:Qt6::QXcbIntegrationPlugin>\n")
set(quillory_player_libraries "")
foreach(library libavformat libavcodec libavfilter libavutil)
  string(REGEX MATCH "^[0-9]+" major "${PACKAGED_FFMPEG_${library}_VERSION}")
  string(APPEND quillory_player_libraries ", ${library}${major}")
  string(APPEND quillory_loaded_by_name "${library}.so.${major}\n")
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/loaded-by-name.txt CONTENT "${quillory_loaded_by_name}")
# The keychain library loads libsecret by name, and Qt's window-system plugins
# are only a Recommends of Qt's GUI library: without them no key is stored and
# no window opens on a system installed without recommends. HTTPS to the
# model hub and the cloud services needs the certificate authorities.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "ffmpeg${quillory_player_libraries}, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, gstreamer1.0-pulseaudio, libsecret-1-0, qt6-qpa-plugins, ca-certificates")
# API keys need a Secret Service; a desktop usually brings one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc | kwalletmanager")
include(CPack)

# JUCE's modules compiled once into a static library that the host, the client
# and every test executable link. Plug-ins compile their own copy, because the
# plug-in wrapper needs its own configuration macros.

# Debian's JUCE takes FLAC and Ogg Vorbis from the system's libraries, which
# exist for Linux only.
if(WIN32)
    set(QUORVAL_SYSTEM_CODECS 0)
else()
    set(QUORVAL_SYSTEM_CODECS 1)
endif()

# LV2 hosting on Linux only: the Windows build stays VST3 only.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(QUORVAL_HOST_LV2 1)
else()
    set(QUORVAL_HOST_LV2 0)
endif()

set(QUORVAL_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=${QUORVAL_HOST_LV2}
    JUCE_USE_FLAC=${QUORVAL_SYSTEM_CODECS}
    JUCE_USE_OGGVORBIS=${QUORVAL_SYSTEM_CODECS}
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_LOG_ASSERTIONS=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# The image codecs JUCE's graphics leave to system libraries: pkg-config's on
# Linux; on Windows the libpng and libjpeg that scripts/windows-build.sh builds
# and MinGW's zlib.
if(WIN32)
    find_library(QUORVAL_PNG_LIBRARY NAMES png16 png REQUIRED)
    find_library(QUORVAL_JPEG_LIBRARY NAMES jpeg REQUIRED)
    find_library(QUORVAL_ZLIB_LIBRARY NAMES z zlib REQUIRED)
    find_path(QUORVAL_IMAGE_INCLUDE_DIR NAMES png.h jpeglib.h REQUIRED)
    add_library(quorval_image_libs INTERFACE)
    target_link_libraries(quorval_image_libs INTERFACE
        ${QUORVAL_PNG_LIBRARY} ${QUORVAL_JPEG_LIBRARY} ${QUORVAL_ZLIB_LIBRARY})
    target_include_directories(quorval_image_libs SYSTEM INTERFACE ${QUORVAL_IMAGE_INCLUDE_DIR})
    set(QUORVAL_JUCE_SYSTEM_LIBS quorval_image_libs)
else()
    set(QUORVAL_JUCE_SYSTEM_LIBS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# LV2 hosting runs on Debian's lilv (liblilv-dev, lv2-dev). JUCE compiles its
# own copy of lilv, serd and sord into juce_audio_processors; linked together
# with the system's, one of the two copies would silently take the other's
# calls. JUCE's copy is left out, so its LV2 format (the scanner's
# descriptions) and our own instances share the system's one.
if(QUORVAL_HOST_LV2)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QUORVAL_LILV REQUIRED IMPORTED_TARGET lilv-0 lv2)
    get_target_property(quorval_processor_sources juce_audio_processors INTERFACE_SOURCES)
    list(FILTER quorval_processor_sources EXCLUDE REGEX "juce_audio_processors_lv2_libs\\.cpp$")
    set_target_properties(juce_audio_processors PROPERTIES INTERFACE_SOURCES "${quorval_processor_sources}")
endif()

add_library(quorval_juce STATIC)
target_link_libraries(quorval_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_gui_extra
        juce::juce_recommended_config_flags
    PUBLIC
        ${QUORVAL_JUCE_SYSTEM_LIBS})
if(QUORVAL_HOST_LV2)
    target_link_libraries(quorval_juce PUBLIC PkgConfig::QUORVAL_LILV)
endif()
target_compile_definitions(quorval_juce
    PUBLIC ${QUORVAL_JUCE_DEFINITIONS}
    INTERFACE $<TARGET_PROPERTY:quorval_juce,COMPILE_DEFINITIONS>)
target_include_directories(quorval_juce
    INTERFACE $<TARGET_PROPERTY:quorval_juce,INCLUDE_DIRECTORIES>)
set_target_properties(quorval_juce PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# Warning flags for our own code (JUCE's recommended set, warnings as errors in CI).
add_library(quorval_warnings INTERFACE)
target_link_libraries(quorval_warnings INTERFACE juce::juce_recommended_warning_flags)

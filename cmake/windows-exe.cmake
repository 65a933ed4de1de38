# The shipped Windows executable: version resource and application manifest
# (app/velkarodiag.rc.in, app/velkarodiag.manifest), stripped in release builds.
# The version comes from project(VERSION), like the report's version.
enable_language(RC)

# The resource's numeric fields take plain integers: "1.05" gives 1,5,0,0.
math(EXPR VELKARO_VERSION_MAJOR "${PROJECT_VERSION_MAJOR}")
math(EXPR VELKARO_VERSION_MINOR "${PROJECT_VERSION_MINOR}")
set(VELKARO_MANIFEST ${PROJECT_SOURCE_DIR}/app/velkarodiag.manifest)
configure_file(${PROJECT_SOURCE_DIR}/app/velkarodiag.rc.in
               ${PROJECT_BINARY_DIR}/velkarodiag.rc @ONLY)
set_source_files_properties(${PROJECT_BINARY_DIR}/velkarodiag.rc PROPERTIES
                            OBJECT_DEPENDS ${VELKARO_MANIFEST})

# A target of its own, so the C++ warning switches never reach windres.
add_library(velkarodiag_resources OBJECT ${PROJECT_BINARY_DIR}/velkarodiag.rc)
target_sources(velkarodiag PRIVATE $<TARGET_OBJECTS:velkarodiag_resources>)

target_link_options(velkarodiag PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

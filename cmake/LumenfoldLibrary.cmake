# lumenfold_library(NAME SOURCES... [PUBLIC libs...] [PRIVATE libs...])
# One static library per folder: target lumenfold_NAME, alias lumenfold::NAME, includes from
# the project root, our warnings.
function(lumenfold_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    add_library(lumenfold_${name} STATIC ${ARG_SOURCES})
    add_library(lumenfold::${name} ALIAS lumenfold_${name})
    target_include_directories(lumenfold_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(lumenfold_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    lumenfold_warnings(lumenfold_${name})
endfunction()

# Collects the sources of one folder for the platform being built: files
# ending in _posix.cpp are POSIX-only, files ending in _win32.cpp Windows-only,
# every other .cpp file is shared.
function(mirel_rdp_platform_sources out_var)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

# The library's own folders under src/, named once: the shared library and
# the fuzz targets' instrumented copy must be made of the same sources.
set(MIREL_RDP_CORE_DIRS client protocol transport queue host platform platform/session)

function(mirel_rdp_core_sources out_var)
  list(TRANSFORM MIREL_RDP_CORE_DIRS PREPEND ${PROJECT_SOURCE_DIR}/src/ OUTPUT_VARIABLE dirs)
  mirel_rdp_platform_sources(sources ${dirs})
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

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

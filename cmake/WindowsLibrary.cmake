# The Windows form of the shared library: MirelRDPClientSdk.dll with its
# import library, needing nothing beside itself, exporting createNew under the
# mingw name and, for hosts built with MSVC, under the MSVC name.
set_target_properties(MirelRDPClientSdk PROPERTIES
  PREFIX ""
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/MirelRDPClientSdk.def)
target_sources(MirelRDPClientSdk PRIVATE ${PROJECT_SOURCE_DIR}/cmake/MirelRDPClientSdk.def)
target_link_options(MirelRDPClientSdk PRIVATE
  -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
# The header says what the imports need: Windows Vista (6.0) or later.
target_link_options(MirelRDPClientSdk PRIVATE
  -Wl,--major-os-version,6,--minor-os-version,0,--major-subsystem-version,6,--minor-subsystem-version,0)
# The objects come without their usage requirements, so the system libraries
# that the platform layer calls are named here again.
target_link_libraries(MirelRDPClientSdk PRIVATE user32 userenv advapi32 wtsapi32)

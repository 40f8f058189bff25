# What the Windows platform layer needs of the system.
if(WIN32)
  target_link_libraries(qn_core PUBLIC bcrypt ntdll shell32 ole32 uuid advapi32 wintrust)
endif()

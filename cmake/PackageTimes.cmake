# SPDX-License-Identifier: MIT
# Run by CPack on the staged files before it packs them: every time stamp becomes
# SOURCE_DATE_EPOCH (from the environment, else the one the build was configured with), so
# that two builds of one commit make the same package.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  set(epoch ${CPACK_VZ_SOURCE_DATE_EPOCH})
  # CPack takes the archive's own time stamps from it too.
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
execute_process(COMMAND touch -h -d @${epoch} ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${staged}
                COMMAND_ERROR_IS_FATAL ANY)

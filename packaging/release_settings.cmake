# The release settings a build carries in its release stamp (the version and the update feed's
# address and key) and the checks they must pass. Included by the build for its own values, and
# run by scripts/package.sh (cmake -DVERSION=... -DENDPOINT=... -DPUBKEY=... -P this file) on the
# values it stamps into a package, so both refuse the same things.

# The start-up never meets a version that does not read as SemVer (major.minor.patch, then an
# optional pre-release and build metadata).
function(vindle_check_release_settings version endpoint pubkey)
  set(number "(0|[1-9][0-9]*)")
  set(pre_identifier "(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)")
  set(build_identifier "[0-9A-Za-z-]+")
  if(NOT version MATCHES
     "^${number}\\.${number}\\.${number}(-${pre_identifier}(\\.${pre_identifier})*)?(\\+${build_identifier}(\\.${build_identifier})*)?$")
    message(FATAL_ERROR "The version ${version} is not a semantic version (major.minor.patch)")
  endif()
  if(endpoint)
    if(NOT endpoint MATCHES "^[Hh][Tt][Tt][Pp][Ss]://")
      message(FATAL_ERROR "The configured updater endpoint must use a secure protocol like `https`.")
    endif()
    if(NOT endpoint MATCHES "^https://[^ \"\\]+/latest\\.json$")
      message(FATAL_ERROR "VINDLE_UPDATE_ENDPOINT must be the address of a release manifest named latest.json")
    endif()
    string(LENGTH "${pubkey}" pubkey_length)
    if(NOT pubkey_length EQUAL 152 OR NOT pubkey MATCHES "^[A-Za-z0-9+/]+=*$")
      message(FATAL_ERROR "VINDLE_UPDATE_PUBKEY must be the 152 Base64 characters of a minisign public-key file")
    endif()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  vindle_check_release_settings("${VERSION}" "${ENDPOINT}" "${PUBKEY}")
  return()
endif()

set(VINDLE_UPDATE_ENDPOINT "" CACHE STRING
    "Update feed: the https address of the release manifest latest.json (empty: a build without updates)")
set(VINDLE_UPDATE_PUBKEY "" CACHE STRING
    "Base64 of the minisign public-key file that signs update packages (152 characters)")
vindle_check_release_settings("${PROJECT_VERSION}" "${VINDLE_UPDATE_ENDPOINT}" "${VINDLE_UPDATE_PUBKEY}")

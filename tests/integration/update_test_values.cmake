# Makes the throwaway values of the update test builds, at build time, into OUT_DIR:
#   minisign.key, minisign.pub   a minisign key pair without a password (signs the test updates)
#   tls-cert.pem, tls-key.pem    a self-signed certificate for 127.0.0.1 (the local update host)
#   <version>/generated/vorlu/build_config.h for each of VERSIONS (a ;-list): the values of the test
#                                build with the local update host, the test key, that version and
#                                NO_PROGRESS_SECONDS as the no-progress period of its transfers.
# Nothing made here is committed; a new build folder makes new keys.
#   cmake -DOUT_DIR=... -DSOURCE_DIR=... -DVERSIONS=... -DUPDATE_PORT=... -DAPP_IDENTIFIER=...
#         -DPANEL_URL=... -DPANEL_DEV_URL=... -DARCH=... -DOS_NAME=... -DUPDATE_TARGET=...
#         -DNO_PROGRESS_SECONDS=...
#         -P update_test_values.cmake
cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/cmake/version.cmake")

file(MAKE_DIRECTORY "${OUT_DIR}")
file(REMOVE "${OUT_DIR}/minisign.key" "${OUT_DIR}/minisign.pub")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
endfunction()

run(minisign -G -W -p "${OUT_DIR}/minisign.pub" -s "${OUT_DIR}/minisign.key")
run(openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout "${OUT_DIR}/tls-key.pem" -out "${OUT_DIR}/tls-cert.pem" -days 3650
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1)

# The configured key is the Base64 of the whole public-key file, in the product 152 characters
# without "=", so a file of 114 bytes. The tool writes 113 ("untrusted comment: minisign public
# key <ID>"); the comment is not read, and "public key: <ID>" brings the file to that size, as
# with the product's key. Any other size still works: the key is then read with its "=" padding.
file(READ "${OUT_DIR}/minisign.pub" pub)
string(REPLACE "minisign public key " "minisign public key: " pub "${pub}")
file(WRITE "${OUT_DIR}/minisign.pub" "${pub}")
execute_process(COMMAND base64 -w0 "${OUT_DIR}/minisign.pub" OUTPUT_VARIABLE VORLU_UPDATE_PUBKEY
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "base64 failed")
endif()

set(VORLU_APP_IDENTIFIER "${APP_IDENTIFIER}")
set(VORLU_PANEL_URL "${PANEL_URL}")
set(VORLU_PANEL_DEV_URL "${PANEL_DEV_URL}")
set(VORLU_ARCH "${ARCH}")
set(VORLU_OS_NAME "${OS_NAME}")
set(VORLU_UPDATE_TARGET "${UPDATE_TARGET}")
set(VORLU_UPDATE_ENDPOINT
    "https://127.0.0.1:${UPDATE_PORT}/api/app/desktop/update/{{target}}/{{arch}}/{{current_version}}")
set(VORLU_UPDATE_CA_FILE "${OUT_DIR}/tls-cert.pem")
set(VORLU_UPDATE_NO_PROGRESS_SECONDS "${NO_PROGRESS_SECONDS}")
set(CMAKE_SOURCE_DIR "${SOURCE_DIR}")
foreach(VORLU_VERSION IN LISTS VERSIONS)
  vorlu_split_version("${VORLU_VERSION}" VORLU_VERSION)
  configure_file("${SOURCE_DIR}/cmake/build_config.h.in"
                 "${OUT_DIR}/${VORLU_VERSION}/generated/vorlu/build_config.h" @ONLY)
endforeach()

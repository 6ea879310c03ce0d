# The library's sources, by operating system, relative to the project's root.
# Written by scripts/list-sources.sh; run it again after adding, moving or
# removing a file under src/.

# The shared library's exports.
set(TARVO_EXPORT_SOURCES
  src/api/exports.cpp
)

# The test suite's entry points (cmake/TestHooks.cmake).
set(TARVO_TEST_HOOK_SOURCES
  src/api/test_hooks.cpp
)

# Every system.
set(TARVO_SOURCES_COMMON
  src/commands/folder_commands.cpp
  src/compress/commands.cpp
  src/compress/compressed_file.cpp
  src/compress/huffman_file.cpp
  src/compress/lzss_file.cpp
  src/compress/lzw_file.cpp
  src/core/connection.cpp
  src/core/report.cpp
  src/download/download.cpp
  src/find/find_commands.cpp
  src/platform/download_spool.cpp
  src/platform/find.cpp
  src/platform/ftp_listing.cpp
  src/platform/ftp_protocol.cpp
  src/platform/ftp_reply.cpp
  src/platform/ftp_scheme.cpp
  src/platform/ftp_timeouts.cpp
  src/platform/internet.cpp
  src/platform/remote_name.cpp
  src/transfer/local_copy.cpp
  src/transfer/transfer.cpp
)

# Every POSIX system.
set(TARVO_SOURCES_POSIX
  src/platform/ftp_client_posix.cpp
  src/platform/ftp_control_posix.cpp
  src/platform/ftp_data_posix.cpp
  src/platform/ftp_find_posix.cpp
  src/platform/ftp_remote_file_posix.cpp
  src/platform/ftp_tls_posix.cpp
  src/platform/internet_posix.cpp
  src/platform/local_file_posix.cpp
  src/platform/url_curl_posix.cpp
  src/platform/url_settings_posix.cpp
)

# Linux only.
set(TARVO_SOURCES_LINUX
  src/platform/ftp_socket_linux.cpp
  src/platform/local_find_linux.cpp
  src/platform/primitives_linux.cpp
)

# Windows only.
set(TARVO_SOURCES_WINDOWS
  src/platform/internet_win.cpp
  src/platform/local_file_win.cpp
  src/platform/local_find_win.cpp
  src/platform/primitives_win.cpp
)

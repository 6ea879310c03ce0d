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
  src/commands/file_times.cpp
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
  src/ftp/client.cpp
  src/ftp/control.cpp
  src/ftp/data.cpp
  src/ftp/find.cpp
  src/ftp/listing.cpp
  src/ftp/protocol.cpp
  src/ftp/remote_file.cpp
  src/ftp/reply.cpp
  src/ftp/scheme.cpp
  src/ftp/timeouts.cpp
  src/platform/files/find.cpp
  src/platform/internet/download_spool.cpp
  src/platform/internet/internet.cpp
  src/platform/internet/module_name.cpp
  src/platform/internet/remote_name.cpp
  src/platform/internet/remote_rename.cpp
  src/platform/internet/remote_search.cpp
  src/platform/internet/remote_size.cpp
  src/platform/internet/remote_time.cpp
  src/platform/net/socket_address.cpp
  src/platform/net/socket_wait.cpp
  src/transfer/local_copy.cpp
  src/transfer/resume.cpp
  src/transfer/transfer.cpp
)

# Every POSIX system.
set(TARVO_SOURCES_POSIX
  src/platform/files/local_file_posix.cpp
  src/platform/internet_backends/internet_posix.cpp
  src/platform/internet_backends/url_curl_posix.cpp
  src/platform/internet_backends/url_settings_posix.cpp
  src/platform/net/tls_openssl.cpp
)

# Linux only.
set(TARVO_SOURCES_LINUX
  src/platform/files/local_find_linux.cpp
  src/platform/files/primitives_linux.cpp
  src/platform/files/staged_file_linux.cpp
  src/platform/net/socket_linux.cpp
)

# Windows only.
set(TARVO_SOURCES_WINDOWS
  src/platform/files/local_file_win.cpp
  src/platform/files/local_find_win.cpp
  src/platform/files/primitives_win.cpp
  src/platform/files/staged_file_win.cpp
  src/platform/internet_backends/internet_win.cpp
  src/platform/net/socket_win.cpp
  src/platform/net/tls_schannel_win.cpp
)

// FTP over TLS on Windows: not built yet; every TLS logon is refused before
// anything is sent.
#include "platform/tls.h"

namespace tarvo::platform {

std::unique_ptr<TlsContext> newTlsContext() {
    throw InternetError("FTP over TLS is not available in this build");
}

std::unique_ptr<TlsStream> startTls(TlsContext &, std::unique_ptr<Transport>, const std::string &,
                                    TlsStream *, int) {
    throw InternetError("FTP over TLS is not available in this build");
}

}  // namespace tarvo::platform

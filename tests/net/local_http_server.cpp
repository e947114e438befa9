// Helpers behind local_http_server.h.
#include "net/local_http_server.h"

#include <SDL.h>
#include <SDL_image.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "base/handles.h"
#include "install/process_runner.h"
#include "test_support.h"

namespace test_support {

// Port 0, left by the zeroed address, lets the kernel pick a free port, which getsockname then
// writes back into the same struct.
LoopbackListener listen_on_loopback(int backlog, const std::string& what) {
    // SOCK_CLOEXEC keeps the socket out of programs the test starts; one that inherited it would
    // hold the port open after the test closed it.
    LoopbackListener listener{UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const int fd = listener.socket.get();
    if (!listener.socket || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error(what);
    }
    // The port is stored in network byte order: the bytes 1F 90 become 8080.
    listener.port = ntohs(address.sin_port);
    return listener;
}

std::string refused_url(const std::string& path) {
    // Bind without listening and close: the kernel then refuses connections to that port.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // getsockname has to run before the close, as it reads the chosen port from the bound socket.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;
}

TestCertificate make_certificate(const std::filesystem::path& folder,
                                 const std::string& subject_alt_name) {
    // openssl does not create missing folders for its output files.
    std::filesystem::create_directories(folder);
    // With -x509, req writes a self-signed certificate instead of a signing request, and -nodes
    // leaves the key unencrypted so that no passphrase is asked for. The certificate expires after
    // two days, so it is no use as a stored fixture.
    TestCertificate made{folder / "certificate.pem", folder / "key.pem"};
    // An elliptic-curve key: as good for the test as RSA and made in a fraction of the time.
    ProcessResult result =
        ProcessRunner().run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                             "/CN=Tilvane test", "-addext", "subjectAltName=" + subject_alt_name,
                             "-keyout", made.key.string(), "-out", made.certificate.string()},
                            folder);
    if (result.status != 0) throw std::runtime_error("openssl failed: " + result.standard_error);
    return made;
}

namespace {

std::string make_picture(unsigned char r, unsigned char g, unsigned char b, bool jpeg) {
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, 4, 3, 24, SDL_PIXELFORMAT_RGB24));
    if (!surface) throw std::runtime_error(SDL_GetError());
    // A null rectangle fills the whole surface; SDL_MapRGB packs the colour for this surface's
    // pixel format.
    SDL_FillRect(surface.get(), nullptr, SDL_MapRGB(surface->format, r, g, b));
    TempDir dir;
    auto file = dir / (jpeg ? "picture.jpg" : "picture.png");
    // Both savers return 0 on success. JPEG is lossy even at quality 95, so decoded pixels may
    // differ slightly from r, g, b, while PNG keeps them exactly.
    int failed = jpeg ? IMG_SaveJPG(surface.get(), file.c_str(), 95)
                      : IMG_SavePNG(surface.get(), file.c_str());
    if (failed) throw std::runtime_error(IMG_GetError());
    // The bytes are read into the result before dir's destructor removes the file.
    return read_file(file);
}

}  // namespace

std::string make_png(unsigned char r, unsigned char g, unsigned char b) {
    return make_picture(r, g, b, false);
}
std::string make_jpeg(unsigned char r, unsigned char g, unsigned char b) {
    return make_picture(r, g, b, true);
}

}  // namespace test_support

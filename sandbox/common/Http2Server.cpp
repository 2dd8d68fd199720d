/*
 * Serves HTTP/2 over TLS on a loopback port, with fixed answers chosen by path. start sets up a
 * TLS 1.2+ context whose ALPN agrees only to "h2". serve then accepts connections and runs each
 * one on its own thread as a Connection: nghttp2's server session, fed by SSL_read and flushed
 * with SSL_write. Each request stream joins the server's list at its opening HEADERS frame and is
 * overwritten there as headers and data arrive, so streams() also shows unfinished requests. Once
 * the stream ends it is answered from routes_, or with 404.
 */
#include "sandbox/common/Http2Server.h"
#include "sandbox/common/LoopbackSockets.h"
#include "sandbox/common/OpenSslHandles.h"
#include "sandbox/common/SandboxTls.h"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace sandbox {

struct Http2Server::Context {
    openssl::ContextPtr ctx;
};

namespace {

// "h2" or nothing: a client that offers only HTTP/1.1 fails its handshake.
int selectH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in, unsigned int inLength,
             void*)
{
    // nghttp2_select_next_protocol returns 1 only when the client's list offers "h2"; any other
    // result, such as HTTP/1.1 or nothing known, ends the handshake with a fatal alert.
    unsigned char* selected = nullptr;
    if (nghttp2_select_next_protocol(&selected, outLength, in, inLength) != 1) return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

QByteArray bytes(const uint8_t* data, size_t length)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
}

} // namespace

// One client connection: nghttp2's server session over a blocking TLS socket.
class Http2Server::Connection {
public:
    Connection(Http2Server& server, SSL* ssl, int socket, int number)
        : server_(server), ssl_(ssl), socket_(socket), number_(number)
    {
    }

    void run()
    {
        // The settings submitted after the session is created are only queued; they go out at the
        // first flush, in the loop's condition.
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Connection::beginHeaders);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &Connection::header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Connection::data);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Connection::frame);
        nghttp2_session_server_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);

        char buffer[16384];
        // Each pass first sends whatever the session has queued, then reads. The loop ends when
        // the server stops, a write fails, or the session wants neither to read nor to write.
        while (!server_.stopping_ && flush()
               && (nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_))) {
            // OpenSSL may already hold decrypted bytes that poll cannot see on the socket, so poll
            // only when none are pending; the 50 ms wait lets the loop recheck stopping_.
            if (SSL_pending(ssl_) == 0) {
                pollfd waiting{socket_, POLLIN, 0};
                if (::poll(&waiting, 1, 50) <= 0) continue;
            }
            const int count = SSL_read(ssl_, buffer, sizeof buffer);
            if (count <= 0) break;
            if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(buffer),
                                         static_cast<size_t>(count))
                < 0)
                break;
        }
        nghttp2_session_del(session_);
    }

private:
    struct State {
        int index = -1; // in the server's list
        Stream stream;
        // answerBody holds the answer so readAnswer can reach it after respond returns; sent
        // counts the bytes already handed to nghttp2.
        QByteArray answerBody;
        qsizetype sent = 0;
    };

    static Connection& self(void* userData) { return *static_cast<Connection*>(userData); }

    bool flush()
    {
        for (;;) {
            const uint8_t* data = nullptr;
            const ssize_t length = nghttp2_session_mem_send(session_, &data);
            // A negative length is a session error and zero means nothing is queued; a short
            // SSL_write also counts as failure.
            if (length < 0) return false;
            if (length == 0) return true;
            if (SSL_write(ssl_, data, static_cast<int>(length)) != length) return false;
        }
    }

    static int beginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* userData)
    {
        // Only the HEADERS frame that opens a request creates a State; later header blocks on the
        // same stream find the existing one.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            Connection& c = self(userData);
            State& state = c.states_[frame->hd.stream_id];
            state.stream.connection = c.number_;
            state.index = c.server_.open(state.stream);
        }
        return 0;
    }

    static int header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                      const uint8_t* value, size_t valueLength, uint8_t, void* userData)
    {
        Connection& c = self(userData);
        const auto it = c.states_.find(frame->hd.stream_id);
        if (it == c.states_.end()) return 0;
        Stream& stream = it->second.stream;
        const QByteArray key = bytes(name, nameLength);
        // ":method" and ":path" fill their own fields, other pseudo-headers such as ":authority"
        // are dropped, and ordinary headers are appended in arrival order.
        if (key == ":method")
            stream.method = bytes(value, valueLength);
        else if (key == ":path")
            stream.path = bytes(value, valueLength);
        else if (!key.startsWith(':'))
            stream.headers.append({key, bytes(value, valueLength)});
        // The whole stream is copied into the server's list after each header, so a reader on
        // another thread sees the request as it builds up.
        c.server_.record(stream, it->second.index);
        return 0;
    }

    static int data(nghttp2_session*, uint8_t, int32_t streamId, const uint8_t* data, size_t length, void* userData)
    {
        Connection& c = self(userData);
        const auto it = c.states_.find(streamId);
        if (it == c.states_.end()) return 0;
        it->second.stream.body += bytes(data, length);
        c.server_.record(it->second.stream, it->second.index);
        return 0;
    }

    static int frame(nghttp2_session* session, const nghttp2_frame* frame, void* userData)
    {
        // A request ends with END_STREAM on its last HEADERS frame when it has no body, or on its
        // last DATA frame otherwise; only then is it answered.
        const bool requestEnded = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)
                                  && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
        if (!requestEnded) return 0;
        Connection& c = self(userData);
        const auto it = c.states_.find(frame->hd.stream_id);
        if (it == c.states_.end()) return 0;
        State& state = it->second;
        state.stream.ended = true;
        c.server_.record(state.stream, state.index);
        c.respond(session, frame->hd.stream_id, state);
        return 0;
    }

    void respond(nghttp2_session* session, int32_t streamId, State& state)
    {
        const Answer* answer = server_.answerFor(state.stream.path);
        // Fallback for paths with no route: status 404, no headers and an empty body, so no data
        // provider is passed.
        const Answer notFound{404, {}, {}};
        if (!answer) answer = &notFound;
        const QByteArray status = QByteArray::number(answer->status);
        std::vector<nghttp2_nv> fields;
        // Each nghttp2_nv only points into the QByteArrays; statusName, status and the answer's
        // headers all stay alive until nghttp2_submit_response returns.
        const auto add = [&fields](const QByteArray& name, const QByteArray& value) {
            fields.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.constData())),
                              reinterpret_cast<uint8_t*>(const_cast<char*>(value.constData())),
                              static_cast<size_t>(name.size()), static_cast<size_t>(value.size()),
                              NGHTTP2_NV_FLAG_NONE});
        };
        const QByteArray statusName = ":status";
        add(statusName, status);
        for (const auto& [name, value] : answer->headers) add(name, value);
        state.answerBody = answer->body;
        nghttp2_data_provider provider{};
        // states_ is a std::map, whose elements keep their addresses as later streams are
        // inserted, so the provider can point at this State.
        provider.source.ptr = &state;
        provider.read_callback = &Connection::readAnswer;
        nghttp2_submit_response(session, streamId, fields.data(), fields.size(),
                                answer->body.isEmpty() ? nullptr : &provider);
    }

    static ssize_t readAnswer(nghttp2_session*, int32_t, uint8_t* out, size_t length, uint32_t* flags,
                              nghttp2_data_source* source, void*)
    {
        State& state = *static_cast<State*>(source->ptr);
        // Hands out at most `length` bytes per call; for example, a 40000-byte body read 16384
        // bytes at a time goes out as 16384, 16384 and 7232, and the last call sets EOF.
        const qsizetype count = std::min<qsizetype>(static_cast<qsizetype>(length),
                                                    state.answerBody.size() - state.sent);
        std::memcpy(out, state.answerBody.constData() + state.sent, static_cast<size_t>(count));
        state.sent += count;
        if (state.sent == state.answerBody.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return count;
    }

    Http2Server& server_;
    SSL* ssl_;
    int socket_;
    int number_;
    nghttp2_session* session_ = nullptr;
    std::map<int32_t, State> states_;
};

// Uses the sandbox's server certificate and key from tlsIdentity() as a one-certificate chain.
Http2Server::Http2Server() : Http2Server({tlsIdentity().serverCertificate}, tlsIdentity().serverKey) {}

Http2Server::Http2Server(QList<QSslCertificate> chain, QSslKey key)
    : chain_(std::move(chain)), key_(std::move(key)), context_(std::make_unique<Context>())
{
}

Http2Server::~Http2Server()
{
    stopping_ = true;
    // Joins the accept thread first so connectionThreads_ has stopped growing; each Connection
    // loop sees stopping_ within one 50 ms poll.
    if (thread_.joinable()) thread_.join();
    for (std::thread& connection : connectionThreads_) connection.join();
    if (listener_ >= 0) ::close(listener_);
}

bool Http2Server::start()
{
    if (chain_.isEmpty()) return false;
    context_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = context_->ctx.get();
    if (!ctx) return false;
    // The ALPN callback is what insists on HTTP/2, and TLS 1.2 is the lowest version HTTP/2
    // permits over TLS.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_alpn_select_cb(ctx, &selectH2, nullptr);
    if (!openssl::useChain(ctx, chain_, key_)) return false;

    listener_ = listenOnLoopback(port_);
    if (listener_ < 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

QUrl Http2Server::baseUrl() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port_)); }

QList<Http2Server::Stream> Http2Server::streams() const
{
    std::lock_guard lock(mutex_);
    return streams_;
}

int Http2Server::open(Stream stream)
{
    std::lock_guard lock(mutex_);
    streams_.append(std::move(stream));
    // Returns the new stream's index, which record later uses to overwrite the entry in place.
    return static_cast<int>(streams_.size() - 1);
}

void Http2Server::record(const Stream& stream, int index)
{
    std::lock_guard lock(mutex_);
    // Indexes outside the list, such as -1, are ignored.
    if (index >= 0 && index < streams_.size()) streams_[index] = stream;
}

const Http2Server::Answer* Http2Server::answerFor(const QByteArray& path) const
{
    const qsizetype query = path.indexOf('?');
    // Routes match on the path without its query: "/a?x=1" finds the route for "/a".
    const auto it = routes_.find(query < 0 ? path : path.left(query));
    return it == routes_.end() ? nullptr : &it->second;
}

void Http2Server::serve()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        connectionThreads_.emplace_back([this, socket] {
            // A client that stops mid-record cannot hold the thread for long.
            const timeval limit{2, 0};
            ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(context_->ctx.get());
            if (ssl) {
                SSL_set_fd(ssl, socket);
                if (SSL_accept(ssl) == 1) {
                    // Each completed handshake gets the next number, which every stream of that
                    // connection carries.
                    Connection(*this, ssl, socket, ++connections_).run();
                    SSL_shutdown(ssl);
                }
                SSL_free(ssl);
            }
            ERR_clear_error();
            ::close(socket);
        });
    }
}

} // namespace sandbox

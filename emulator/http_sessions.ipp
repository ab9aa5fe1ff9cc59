// HTTP and WebSocket sessions, plain and TLS; a part of http_server.cpp (the one translation
// unit that compiles Beast), kept in its own file for reading.
// Included inside the anonymous namespace of tess::emulator.

template <class Stream>
constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

Request ToRequest(const http::request<http::string_body>& r) {
  Request req;
  req.method = std::string(r.method_string());
  req.target = std::string(r.target());
  std::string_view target(r.target().data(), r.target().size());
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (!PercentDecode(path, false, req.path)) req.path = std::string(path);
  if (q != std::string_view::npos) {
    std::string_view qs = target.substr(q + 1);
    while (!qs.empty()) {
      size_t amp = qs.find('&');
      std::string_view pair = qs.substr(0, amp);
      size_t eq = pair.find('=');
      std::string k, v;
      PercentDecode(pair.substr(0, eq), true, k);
      if (eq != std::string_view::npos) PercentDecode(pair.substr(eq + 1), true, v);
      if (!k.empty()) req.query[k] = v;
      if (amp == std::string_view::npos) break;
      qs.remove_prefix(amp + 1);
    }
  }
  for (const auto& f : r) {
    const std::string name(f.name_string());
    req.headers[AsciiLower(name)] = std::string(f.value());
  }
  req.body = r.body();
  return req;
}

template <class Stream>
class WsSession : public WsSessionBase, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, std::shared_ptr<Network::Impl> net, ConnectionSlot slot)
      : ws_(std::move(stream)), net_(std::move(net)), slot_(std::move(slot)), timer_(ws_.get_executor()) {}
  ~WsSession() override { net_->Unregister(this); }

  void Start(http::request<http::string_body> req, std::string topic, std::vector<std::string> backlog) {
    topic_ = std::move(topic);
    for (auto& line : backlog) queue_.push_back(std::move(line));
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tess-emulator"); }));
    ws_.read_message_max(64 * 1024);
    ws_.text(true);
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Send(std::string text) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      if (self->queue_.size() >= 1000) self->queue_.pop_front();  // a slow reader loses the oldest lines
      self->queue_.push_back(std::move(text));
      if (!self->writing_) self->DoWrite();
    });
  }

  void Shutdown() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      if (self->closed_ || self->closing_) return;
      self->closing_ = true;
      if (!self->writing_) self->SendClose();
    });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) return;
    net_->Register(this->shared_from_this());
    net_->Subscribe(topic_, this->shared_from_this());
    if (net_->draining) return Shutdown();
    if (int64_t ms = net_->drop_millis.load(); ms > 0) {
      timer_.expires_after(std::chrono::milliseconds(ms));
      timer_.async_wait([self = this->shared_from_this()](beast::error_code e) {
        if (!e) self->Drop();
      });
    }
    DoRead();
    if (!queue_.empty()) DoWrite();
  }
  void DoRead() {
    ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->closed_ = true;
        self->timer_.cancel();
        return;
      }
      self->in_.consume(self->in_.size());
      self->DoRead();
    });
  }
  void DoWrite() {
    if (closing_) return SendClose();
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.async_write(asio::buffer(queue_.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->closed_ = true;
        self->writing_ = false;
        return;
      }
      int64_t limit = self->net_->drop_messages.load();
      if (limit > 0 && ++self->sent_ >= limit) return self->Drop();
      self->DoWrite();
    });
  }
  void SendClose() {
    writing_ = true;
    // A peer that does not answer the close frame is not waited for long.
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([self = this->shared_from_this()](beast::error_code e) {
      if (!e) self->Drop();
    });
    ws_.async_close(websocket::close_reason(websocket::close_code::going_away),
                    [self = this->shared_from_this()](beast::error_code) {
                      self->closed_ = true;
                      self->writing_ = false;
                    });
  }
  // Ends the connection without a close frame, as a network failure would.
  void Drop() {
    closed_ = true;
    writing_ = false;
    timer_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  websocket::stream<Stream> ws_;
  std::shared_ptr<Network::Impl> net_;
  ConnectionSlot slot_;
  asio::steady_timer timer_;
  std::string topic_;
  beast::flat_buffer in_;
  std::deque<std::string> queue_;
  int64_t sent_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  bool closing_ = false;
};

template <class Stream>
class HttpSession : public SessionBase, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  // A session over the connection bound only reads the request to answer 503.
  template <class... Args>
  HttpSession(std::shared_ptr<Network::Impl> net, std::shared_ptr<Routes> routes, bool over_limit, Args&&... args)
      : stream_(std::forward<Args>(args)...),
        net_(std::move(net)),
        routes_(std::move(routes)),
        slot_(net_, over_limit ? &net_->busy : &net_->connections),
        timer_(stream_.get_executor()),
        over_limit_(over_limit) {
    beast::error_code ec;
    auto ep = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string();
  }
  ~HttpSession() override { net_->Unregister(this); }

  void Start() {
    if (!over_limit_) net_->Register(this->shared_from_this());
    if constexpr (kTls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(net_->limits.idle_seconds));
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->DoRead();
      });
    } else {
      DoRead();
    }
  }

  void Shutdown() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->keep_alive_ = false;
      if (!self->busy_) self->Close();  // idle; one in progress closes after its answer
    });
  }

 private:
  void DoRead() {
    if (net_->draining) return Close();
    parser_.emplace();
    parser_->body_limit(net_->limits.max_body_bytes);
    parser_->header_limit(static_cast<uint32_t>(net_->limits.max_header_bytes));
    beast::get_lowest_layer(stream_).expires_after(over_limit_ ? std::chrono::seconds(1)
                                                               : std::chrono::seconds(net_->limits.idle_seconds));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return Fail(431, "request header too large\n");
    if (ec == http::error::body_limit) return Fail(413, "request body too large\n");
    if (ec) {
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
        return Close();
      return Fail(400, "malformed request\n");
    }
    auto& head = parser_->get();
    if (over_limit_) {
      Response busy{503, "text/plain", "too many connections; retry later\n"};
      busy.headers.emplace_back("Retry-After", "1");
      keep_alive_ = false;
      version_ = head.version();
      return Write(std::move(busy));
    }
    if (head.version() >= 11 && head.find(http::field::host) == head.end())
      return Fail(400, "the Host header is missing\n");
    if (websocket::is_upgrade(head)) return Upgrade();
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
      http::async_write(stream_, *cont, [self = this->shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    busy_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return Fail(413, "request body too large\n");
    if (ec) {
      busy_ = false;
      if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
        return Close();
      return Fail(400, "malformed request\n");
    }
    auto msg = parser_->release();
    version_ = msg.version();
    keep_alive_ = keep_alive_ && msg.keep_alive() && !net_->draining;
    auto req = std::make_shared<Request>(ToRequest(msg));
    req->remote = remote_;
    head_ = req->method == "HEAD";
    if (routes_->quick && routes_->quick(*req)) return Respond(Call(*req));
    asio::post(net_->work, [self = this->shared_from_this(), req] {
      auto res = std::make_shared<Response>(self->Call(*req));
      asio::post(self->stream_.get_executor(), [self, res] { self->Respond(std::move(*res)); });
    });
  }

  Response Call(const Request& req) {
    try {
      return routes_->http(req);
    } catch (const std::exception& e) {
      return Response{500, "text/plain", std::string("internal error: ") + e.what() + "\n"};
    }
  }

  void Respond(Response res) {
    if (res.drop) {
      busy_ = false;
      return Close();
    }
    if (res.delay_ms > 0) {
      auto held = std::make_shared<Response>(std::move(res));
      timer_.expires_after(std::chrono::milliseconds(held->delay_ms));
      timer_.async_wait([self = this->shared_from_this(), held](beast::error_code) { self->Write(std::move(*held)); });
      return;
    }
    Write(std::move(res));
  }

  void Upgrade() {
    auto msg = parser_->release();
    Request req = ToRequest(msg);
    req.remote = remote_;
    WsDecision d;
    if (routes_->ws) {
      try {
        d = routes_->ws(req);
      } catch (const std::exception& e) {
        d.reject = Response{500, "text/plain", std::string("internal error: ") + e.what() + "\n"};
      }
    } else {
      d.reject = Response{404, "text/plain", "no WebSocket here\n"};
    }
    version_ = msg.version();
    if (!d.accept) {
      keep_alive_ = false;
      return Write(std::move(d.reject));
    }
    timer_.cancel();
    auto ws = std::make_shared<WsSession<Stream>>(std::move(stream_), net_, std::move(slot_));
    ws->Start(std::move(msg), std::move(d.topic), std::move(d.backlog));
  }

  void Fail(int status, const char* text) {
    keep_alive_ = false;
    version_ = 11;
    Write(Response{status, "text/plain", text});
  }

  void Write(Response r) {
    busy_ = true;
    res_ = {};
    res_.version(version_);
    res_.result(static_cast<unsigned>(r.status));
    res_.set(http::field::server, "tess-emulator");
    bool no_body = r.status == 204 || r.status == 304 || r.status < 200;
    if (!no_body && (!r.body.empty() || r.status >= 400)) res_.set(http::field::content_type, r.content_type);
    for (auto& [k, v] : r.headers) res_.set(k, v);
    res_.keep_alive(keep_alive_);
    if (no_body) {
      // Nothing about a body: no Content-Length either.
    } else if (head_) {
      res_.content_length(r.body.size());  // what GET would send, without the bytes
    } else {
      res_.body() = std::move(r.body);
      res_.prepare_payload();
    }
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(net_->limits.idle_seconds));
    http::async_write(stream_, res_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->busy_ = false;
      if (ec || !self->keep_alive_) return self->Close();
      self->DoRead();
    });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    if constexpr (kTls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code e;
        beast::get_lowest_layer(self->stream_).socket().close(e);
      });
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      stream_.socket().close(ec);
    }
  }

  Stream stream_;
  std::shared_ptr<Network::Impl> net_;
  std::shared_ptr<Routes> routes_;
  ConnectionSlot slot_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  std::string remote_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  bool busy_ = false;
  bool closed_ = false;
  bool over_limit_ = false;
};

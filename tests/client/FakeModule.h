// A stand-in HTTP server for client tests: answers each POST on loopback with
// what a handler says, and counts what it saw. Each connection is served on
// a thread of its own; the handler is called for one request at a time (as
// the module's exchange lock does), so it needs no lock of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

struct FakeResponse {
  unsigned status = 200;
  std::string body;
  bool close = false;  // end the connection after this response
  // Waited after the handler returned, before the response goes out, so
  // that replies on other connections can overtake this one.
  std::chrono::milliseconds delay{0};
};

class CFakeModule {
 public:
  using Handler = std::function<FakeResponse(const std::string& target, const std::string& body)>;

  explicit CFakeModule(Handler handler);
  ~CFakeModule();
  CFakeModule(const CFakeModule&) = delete;
  CFakeModule& operator=(const CFakeModule&) = delete;

  std::string Url() const;
  unsigned Connections() const { return connections_; }

 private:
  struct State;
  void Serve();
  void ServeConnection(int id);

  Handler handler_;
  std::unique_ptr<State> state_;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> connections_{0};
  std::thread thread_;
};

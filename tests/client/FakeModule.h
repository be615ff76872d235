// A stand-in HTTP server for client tests: answers each POST on loopback with
// what a handler says, one connection at a time, and counts what it saw.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

struct FakeResponse {
  unsigned status = 200;
  std::string body;
  bool close = false;  // end the connection after this response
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

  Handler handler_;
  std::unique_ptr<State> state_;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> connections_{0};
  std::thread thread_;
};

/*
 * Serves a reference build tree to repair clients over TCP until SIGINT or SIGTERM arrives. Run
 * checks the tree, scans the reference once, binds the acceptor and then runs the io_context on
 * the calling thread, which drives the accept loop, the signal wait and the periodic idle check.
 * Each accepted connection gets its own thread running ServeRepairSession. That thread shares a
 * SessionState with the idle check through atomics, while m_sessions and every finished flag are
 * guarded by m_sessionlock. Finished threads are joined on each accept and idle tick, and whatever
 * is still running is shut down and joined after run returns.
 */
#include "tools/repair_server.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>

#include <csignal>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/paths.h"
#include "tools/repair_server_reference.h"
#include "tools/repair_server_session.h"

namespace BramPatch {

namespace {

using asio::ip::tcp;

constexpr const char* SERVER_NAME = "omvel-repair-server";

// Serializes output from the io thread and every session thread, so their lines never interleave.
std::mutex g_output_lock;

// Flushes after each line so that the line shows up at once even when standard output is a pipe.
void Say(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_output_lock);
  std::fprintf(stdout, "%s: %s\n", SERVER_NAME, line.c_str());
  std::fflush(stdout);
}

// The error_code overload reports an unreadable endpoint, for example a peer that is already gone,
// instead of throwing.
std::string PeerName(const tcp::socket& socket) {
  asio::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return "(unknown peer)";
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

// How often sessions are checked for idleness.
constexpr auto IDLE_CHECK_PERIOD = std::chrono::milliseconds(250);

// Uses steady_clock so that changes to the wall clock cannot trigger or delay an idle timeout; the
// value is an int64 so it fits in an atomic.
std::int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a session's thread and the idle check share.
struct SessionState {
  // Starts at creation time, so a client that never sends its greeting is still timed out
  // idle_timeout seconds after it was launched.
  std::atomic<std::int64_t> last_progress{NowMilliseconds()};
  std::atomic<bool> busy{false};       // working on its own, not waiting on the peer
  std::atomic<bool> timed_out{false};  // disconnected by the idle check
};

// The socket is shared so that the idle check and Shutdown can shut it down while the session
// thread is blocked on it.
struct Session {
  std::shared_ptr<tcp::socket> socket;
  std::thread thread;
  std::shared_ptr<bool> finished;  // guarded by the server's session lock
  std::shared_ptr<SessionState> state;
};

class Server {
 public:
  // m_context is declared before the acceptor, the signal set and the timer, so it already exists
  // when they are constructed on it; keep that member order.
  Server(const RepairServerOptions& options)
      : m_options(options),
        m_reference(options.tree, options.exclusions),
        m_acceptor(m_context),
        m_signals(m_context, SIGINT, SIGTERM),
        m_idletimer(m_context) {}

  int Run() {
    if (!IsDirectory(m_options.tree)) {
      std::fprintf(stderr, "%s: %s is no directory\n", SERVER_NAME, m_options.tree.c_str());
      return 1;
    }
    // This scan only counts segments for the startup line; each session refreshes the reference
    // again.
    const std::size_t segments = m_reference.Refresh().size();
    asio::error_code error;
    // Only IPv4 text is accepted; a hostname or an IPv6 address fails here and is reported as a
    // listen error.
    const asio::ip::address_v4 address = asio::ip::make_address_v4(m_options.bind, error);
    if (!error) {
      const tcp::endpoint endpoint(address, m_options.port);
      m_acceptor.open(endpoint.protocol(), error);
      if (!error) m_acceptor.set_option(tcp::acceptor::reuse_address(true), error);
      if (!error) m_acceptor.bind(endpoint, error);
      if (!error) m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
      std::fprintf(stderr, "%s: cannot listen on %s:%u: %s\n", SERVER_NAME, m_options.bind.c_str(),
                   static_cast<unsigned>(m_options.port), error.message().c_str());
      return 1;
    }
    // Prints the port that was actually bound, so with port 0 the chosen port becomes visible.
    Say("listening on " + m_options.bind + ":" +
        std::to_string(m_acceptor.local_endpoint().port()) + " (" + std::to_string(segments) +
        " segments in " + m_options.tree + ")");

    // Any completion, error or not, closes the acceptor and cancels the timer. That leaves no
    // pending work, so run returns.
    m_signals.async_wait([this](const asio::error_code&, int) {
      asio::error_code ignored;
      m_acceptor.close(ignored);
      m_idletimer.cancel();
    });
    Accept();
    ScheduleIdleCheck();
    m_context.run();
    Shutdown();
    Say("stopped");
    return 0;
  }

 private:
  // Reaps before counting so that only live sessions hold places. With max_clients 64 and 64
  // unfinished sessions, the 65th socket is dropped at the end of the handler, which closes it.
  // The loop is re-armed after every success.
  void Accept() {
    m_acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
      if (error) return;  // closed by the signal handler
      Reap();
      if (m_sessions.size() >= m_options.max_clients) {
        Say(PeerName(socket) + ": turned away, " + std::to_string(m_sessions.size()) +
            " clients are being served");
      } else {
        Launch(std::make_shared<tcp::socket>(std::move(socket)));
      }
      Accept();
    });
  }

  void Launch(std::shared_ptr<tcp::socket> socket) {
    auto finished = std::make_shared<bool>(false);
    auto state = std::make_shared<SessionState>();
    std::lock_guard<std::mutex> guard(m_sessionlock);
    // The thread starts while m_sessionlock is held, and its last step takes the same lock, so it
    // cannot mark itself finished before its Session is in the list.
    m_sessions.push_back(Session{socket, std::thread([this, socket, finished, state] {
                                   const std::string peer = PeerName(*socket);
                                   RepairSessionReport report = ServeRepairSession(
                                       *socket, m_reference, [&state](bool busy) {
                                         state->busy.store(busy);
                                         state->last_progress.store(NowMilliseconds());
                                       });
                                   // When the idle check shut the socket down, its message
                                   // replaces whatever failure the session itself saw.
                                   if (state->timed_out.load()) {
                                     report.failure = "idle for " +
                                                      std::to_string(m_options.idle_timeout) +
                                                      " s, disconnected";
                                   }
                                   Report(peer, report);
                                   asio::error_code ignored;
                                   // A send-side shutdown gives the client end of stream after the
                                   // last record. The socket itself closes only once the last
                                   // shared_ptr is dropped, after the thread is joined.
                                   socket->shutdown(tcp::socket::shutdown_send, ignored);
                                   std::lock_guard<std::mutex> done(m_sessionlock);
                                   *finished = true;
                                 }),
                                 finished, state});
  }

  // Every IDLE_CHECK_PERIOD: a session that has waited on its peer for
  // longer than the idle limit is shut down, which fails its blocked read or
  // write and ends it; the finished session is then reaped, so its place is
  // free for the next client.
  void ScheduleIdleCheck() {
    // A timeout of 0 disables the check: the timer is never armed.
    if (m_options.idle_timeout == 0) return;
    m_idletimer.expires_after(IDLE_CHECK_PERIOD);
    m_idletimer.async_wait([this](const asio::error_code& error) {
      if (error) return;  // cancelled: stopping
      // Converts seconds to milliseconds: 60 s becomes a limit of 60000 ms.
      const std::int64_t limit = std::int64_t{m_options.idle_timeout} * 1000;
      const std::int64_t now = NowMilliseconds();
      {
        std::lock_guard<std::mutex> guard(m_sessionlock);
        for (Session& session : m_sessions) {
          SessionState& state = *session.state;
          // Skips finished sessions, busy ones (a long rescan is not idleness), ones already cut
          // off, and ones within the limit. With a limit of 60000 ms, a session last active 60100
          // ms ago is shut down.
          if (*session.finished || state.busy.load() || state.timed_out.load() ||
              now - state.last_progress.load() <= limit) {
            continue;
          }
          state.timed_out.store(true);
          asio::error_code ignored;
          session.socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
      }
      // Reaps after the lock is released, since Reap takes m_sessionlock itself.
      Reap();
      ScheduleIdleCheck();
    });
  }

  static void Report(const std::string& peer, const RepairSessionReport& report) {
    std::string line = peer + ": " + std::to_string(report.data_records) + " segments sent (" +
                       std::to_string(report.compressed_records) + " compressed), " +
                       std::to_string(report.empty_records) + " removals, " +
                       std::to_string(report.bytes_sent) + " bytes sent";
    if (!report.completed) line += "; ended early: " + report.failure;
    Say(line);
  }

  // Joins the sessions that are over.
  void Reap() {
    // splice moves list nodes without copying them, which matters because a Session holds a
    // std::thread that cannot be copied.
    std::list<Session> over;
    {
      std::lock_guard<std::mutex> guard(m_sessionlock);
      for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (*it->finished) {
          over.splice(over.end(), m_sessions, it++);
        } else {
          ++it;
        }
      }
    }
    // Joins only after the lock is released. Each of these threads has already set finished, so
    // each join just waits for its thread to return.
    for (Session& session : over) session.thread.join();
  }

  // Ends every session: their sockets are shut down, which fails the
  // blocked reads and writes, and their threads are joined.
  void Shutdown() {
    std::list<Session> all;
    {
      std::lock_guard<std::mutex> guard(m_sessionlock);
      // The swap leaves m_sessions empty.
      all.swap(m_sessions);
      for (Session& session : all) {
        asio::error_code ignored;
        session.socket->shutdown(tcp::socket::shutdown_both, ignored);
      }
    }
    // Joins outside the lock because each unfinished thread still has to take m_sessionlock to set
    // finished. Joining under the lock would deadlock.
    for (Session& session : all) session.thread.join();
  }

  const RepairServerOptions m_options;
  RepairReference m_reference;
  asio::io_context m_context;
  tcp::acceptor m_acceptor;
  asio::signal_set m_signals;
  asio::steady_timer m_idletimer;
  std::mutex m_sessionlock;
  std::list<Session> m_sessions;  // guarded by m_sessionlock
};

}  // namespace

// Blocks until a signal stops the server, or returns 1 at once on a setup error.
int RunRepairServer(const RepairServerOptions& options) {
  Server server(options);
  return server.Run();
}

}  // namespace BramPatch

/*
 * Checks how components claim a URL scheme in the process-wide registry and how requests reach the
 * handler of the component that holds it. The fixture gives the registry a fake URL service that
 * logs registrations and queues calls for the main thread. A request made on the main thread runs
 * the handler directly; one from a worker waits in that queue until the test pumps it. Threaded
 * tests therefore keep one order: start the worker, wait for its call, change what is to be
 * changed, pump, and only then take the worker's result.
 */
#include "Shared/Core/InternetProtocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

// The engine side for these tests: records what the registry tells it, and runs calls for the
// main thread when the test's main thread pumps them.
class TTestUrlService final : public IUrlService {
public:
  void RegisterNameSpace(const std::string& scheme) override { Log.push_back("+" + scheme); }
  void UnregisterNameSpace(const std::string& scheme) override { Log.push_back("-" + scheme); }
  void InvokeOnMainThread(const std::function<void()>& fn) override {
    // The queued call refers to this local variable and to fn, which stay alive because the method
    // returns only once done is true. So fn must not throw, as done would stay false, and the main
    // thread must not call this, as nobody would be left to pump.
    bool done = false;
    std::unique_lock lock(FMutex);
    FQueue.push_back([&] {
      fn();
      std::lock_guard inner(FMutex);
      // Set under the mutex, so the waiting thread cannot check the flag, miss the notification
      // and then sleep on.
      done = true;
      FChanged.notify_all();
    });
    FChanged.notify_all();
    // Waiting releases FMutex, which lets the main thread see the queue and run the call. One
    // condition variable serves both "a call is queued" and "the call is done", so each waiter
    // tests its own condition.
    FChanged.wait(lock, [&] { return done; });
  }
  // Main thread: waits until a call is queued (false after the timeout).
  bool WaitForCall(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(FMutex);
    // The condition is tested before sleeping, so a call queued earlier counts at once. The
    // timeout turns a request that never arrives into a failed test instead of a hang.
    return FChanged.wait_for(lock, timeout, [&] { return !FQueue.empty(); });
  }
  // Main thread: runs the queued calls.
  void Pump() {
    std::unique_lock lock(FMutex);
    while (!FQueue.empty()) {
      // The call is moved out and removed before the lock is released, so nothing refers to the
      // queue while other threads may add to it. It must run unlocked because it takes FMutex
      // itself, and a std::mutex cannot be locked twice by one thread.
      auto call = std::move(FQueue.front());
      FQueue.pop_front();
      lock.unlock();
      call();
      lock.lock();
    }
  }

  // Registrations in order, "+" for added and "-" for removed. It has no lock: these tests
  // register on the main thread only.
  std::vector<std::string> Log;

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FQueue;
};

class InternetProtocolTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each call of the provider starts a new session with an empty log. The fixture keeps its own
    // pointer, so Service stays valid even after the registry lets go of it.
    TProtocolRegistry::SetUrlServiceProvider([this] {
      ++Sessions;
      Service = std::make_shared<TTestUrlService>();
      return Service;
    });
  }
  // The registry outlives each test, so it is emptied here, and the provider is removed because it
  // holds a pointer to this fixture.
  void TearDown() override {
    TProtocolRegistry::Shutdown();
    TProtocolRegistry::SetUrlServiceProvider(nullptr);
  }

  // A handler that answers with "name:request".
  static void Answer(TInternetProtocol& p, const std::string& name) {
    p.OnRequestStream = [name](TInternetProtocol&, const std::string& request,
                               std::unique_ptr<TServedContent>& stream) {
      stream = std::make_unique<TServedContent>();
      stream->Bytes.Write(name + ":" + request);
    };
  }
  static std::string Get(const std::string& url) {
    const std::unique_ptr<TServedContent> s = TProtocolRegistry::Request(url);
    return s ? std::string(s->Bytes.View()) : "<none>";
  }

  std::shared_ptr<TTestUrlService> Service;
  int Sessions = 0;
};

TEST_F(InternetProtocolTest, NewComponentIsInactiveAndPrivate) {
  TInternetProtocol p;
  EXPECT_FALSE(p.Active());
  EXPECT_EQ("private", p.Protocol());
  EXPECT_EQ(0u, TProtocolRegistry::Count());
}

TEST_F(InternetProtocolTest, ValidatesIdentifiers) {
  const std::pair<const char*, bool> cases[] = {
      {"tvp", true}, {"_x1", true}, {"T_2", true}, {"\xC3\x84rger", true},  // Ärger
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},                                   // 日本
      {"x\xD9\xA3", true},                                                  // x٣ (an Arabic-Indic digit after the first character)
      {"", false},
      {"1abc", false},
      {"a-b", false},
      {"a.b", false},
      {"a+b", false},
      {"a b", false},
      {"tvp:", false},
      {"a\xE2\x80\xA6", false},  // a…
      {"a\xE2\x82\xAC", false},  // a€
      {"a\xFF", false},          // not UTF-8
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(valid, TInternetProtocol::IsValidIdentifier(name)) << name;

  TInternetProtocol p;
  p.SetProtocol("tvp");
  for (const char* bad : {"", "1abc", "a-b"}) {
    try {
      p.SetProtocol(bad);
      ADD_FAILURE() << bad;
    } catch (const EInternetException& e) {
      EXPECT_STREQ("The Internet Protocol selected is not a valid protocol identifier", e.what());
    }
    // A refused name must leave the earlier one in place, so the check comes before any change.
    EXPECT_EQ("tvp", p.Protocol());
  }
}

TEST_F(InternetProtocolTest, ActiveComponentReceivesRequestsOfItsScheme) {
  TInternetProtocol p;
  Answer(p, "A");
  p.SetProtocol("tvp");
  p.SetActive(true);
  EXPECT_TRUE(p.Active());
  EXPECT_EQ(std::vector<std::string>{"+tvp"}, Service->Log);
  EXPECT_EQ("A://site/index.html?x#y", Get("tvp://site/index.html?x#y"));
  EXPECT_EQ("A://site/a:b", Get("TVP://site/a:b"));  // split at the first ":", any case
  EXPECT_EQ("<none>", Get("other://site/index.html"));
  EXPECT_EQ("<none>", Get("tvp"));  // no ":" gives an empty scheme
  EXPECT_EQ("<none>", Get(":tvp"));

  p.OnRequestStream = nullptr;  // no handler: no content
  EXPECT_EQ("<none>", Get("tvp://site/index.html"));
}

// A change of name removes the old scheme before adding the new one. Without the second component
// the registry would be empty in between, release the service and start another session with a new
// log.
TEST_F(InternetProtocolTest, ChangingProtocolMovesTheRegistration) {
  TInternetProtocol keeper;  // keeps the URL service (and its log) alive throughout
  keeper.SetProtocol("keep");
  keeper.SetActive(true);
  TInternetProtocol p;
  Answer(p, "A");
  p.SetProtocol("tvp");
  p.SetActive(true);
  p.SetProtocol("books");
  EXPECT_TRUE(p.Active());
  EXPECT_EQ("<none>", Get("tvp://x"));
  EXPECT_EQ("A://x", Get("books://x"));
  p.SetProtocol("books");  // the same name again: unregistered and registered anew
  EXPECT_EQ("A://x", Get("books://x"));
  EXPECT_EQ(std::vector<std::string>({"+keep", "+tvp", "-tvp", "+books", "-books", "+books"}), Service->Log);
  EXPECT_EQ(1, Sessions);
}

TEST_F(InternetProtocolTest, NewestActivationWins) {
  TInternetProtocol first, second;
  Answer(first, "first");
  Answer(second, "second");
  first.SetProtocol("tvp");
  // The same scheme in other letters, so the two components compete for one registration and the
  // count below stays 1.
  second.SetProtocol("TVP");
  first.SetActive(true);
  second.SetActive(true);
  EXPECT_FALSE(first.Active());
  EXPECT_TRUE(second.Active());
  EXPECT_EQ("second://x", Get("tvp://x"));
  EXPECT_EQ(1u, TProtocolRegistry::Count());
  first.SetActive(false);  // already displaced: changes nothing
  EXPECT_EQ("second://x", Get("tvp://x"));
}

TEST_F(InternetProtocolTest, LastUnregistrationReleasesTheUrlService) {
  {
    TInternetProtocol p;
    p.SetProtocol("tvp");
    p.SetActive(true);
    EXPECT_TRUE(TProtocolRegistry::HasUrlService());
  }
  EXPECT_EQ(0u, TProtocolRegistry::Count());
  EXPECT_FALSE(TProtocolRegistry::HasUrlService());
  EXPECT_EQ("<none>", Get("tvp://x"));
  TInternetProtocol again;
  again.SetProtocol("tvp");
  again.SetActive(true);
  // The first session ended with the last component, so this activation had to ask the provider a
  // second time.
  EXPECT_EQ(2, Sessions);
}

TEST_F(InternetProtocolTest, WithoutUrlServiceActivationFails) {
  TProtocolRegistry::SetUrlServiceProvider([] { return std::shared_ptr<IUrlService>(); });
  TInternetProtocol p;
  EXPECT_THROW(p.SetActive(true), EInternetException);
  EXPECT_FALSE(p.Active());
  EXPECT_EQ(0u, TProtocolRegistry::Count());
}

TEST_F(InternetProtocolTest, RegistersOnlyWhenLoadingEnds) {
  TInternetProtocol p;
  p.BeginLoading();
  p.SetProtocol("tvp");
  p.SetActive(true);
  // While loading, Active gives the wanted state only; the registration itself waits for Loaded.
  EXPECT_TRUE(p.Active());
  EXPECT_EQ(0u, TProtocolRegistry::Count());
  p.Loaded();
  EXPECT_EQ(&p, TProtocolRegistry::Find("tvp"));
}

TEST_F(InternetProtocolTest, RequestsFromTheEventItselfAreServedDirectly) {
  TInternetProtocol p;
  p.SetProtocol("tvp");
  p.SetActive(true);
  p.OnRequestStream = [](TInternetProtocol&, const std::string& request, std::unique_ptr<TServedContent>& stream) {
    stream = std::make_unique<TServedContent>();
    // A nested request on the same thread, as while a message box of the event is open.
    if (request == "//outer") stream->Bytes.Write("outer+" + Get("tvp://inner"));
    else stream->Bytes.Write("inner");
  };
  // Nothing pumps the queue in this test, so a nested request that was queued for the main thread
  // would never return.
  EXPECT_EQ("outer+inner", Get("tvp://outer"));
}

TEST_F(InternetProtocolTest, OtherThreadsWaitForTheMainThreadWithoutTheLock) {
  TInternetProtocol p;
  p.SetProtocol("tvp");
  p.SetActive(true);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> ranOnMain = false;
  p.OnRequestStream = [&](TInternetProtocol&, const std::string& request, std::unique_ptr<TServedContent>& stream) {
    ranOnMain = std::this_thread::get_id() == mainThread;
    stream = std::make_unique<TServedContent>();
    stream->Bytes.Write(request);
  };
  auto worker = std::async(std::launch::async, [] { return Get("tvp://from-worker"); });
  ASSERT_TRUE(Service->WaitForCall());
  // While the worker waits for the main thread, the lock is free: the main thread can change
  // registrations (here it would otherwise block for good).
  ASSERT_TRUE(RegistryLock().try_lock());
  RegistryLock().unlock();
  TInternetProtocol other;
  other.SetProtocol("extra");
  other.SetActive(true);
  other.SetActive(false);
  // Has to come before worker.get(), since the worker finishes only after its call has run here.
  Service->Pump();
  EXPECT_EQ("//from-worker", worker.get());
  EXPECT_TRUE(ranOnMain);
}

TEST_F(InternetProtocolTest, SchemeUnregisteredWhileWaitingIsNotDelivered) {
  auto p = std::make_unique<TInternetProtocol>();
  Answer(*p, "A");
  p->SetProtocol("tvp");
  p->SetActive(true);
  TInternetProtocol keeper;  // keeps the URL service alive
  keeper.SetProtocol("keep");
  keeper.SetActive(true);
  auto worker = std::async(std::launch::async, [] { return Get("tvp://x"); });
  ASSERT_TRUE(Service->WaitForCall());
  // Destroying the component removes its scheme. The waiting call must therefore look the scheme
  // up when it runs, as a pointer taken earlier would now dangle.
  p.reset();  // the main window frees its component while a request waits
  Service->Pump();
  EXPECT_EQ("<none>", worker.get());
}

TEST_F(InternetProtocolTest, ErrorsOfTheEventReachTheRequester) {
  TInternetProtocol p;
  p.SetProtocol("tvp");
  p.SetActive(true);
  p.OnRequestStream = [](TInternetProtocol&, const std::string&, std::unique_ptr<TServedContent>&) {
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(Get("tvp://x"), std::runtime_error);
  auto worker = std::async(std::launch::async, [] { return Get("tvp://x"); });
  ASSERT_TRUE(Service->WaitForCall());
  // Pump itself must return normally: the error is caught within the queued call and thrown again
  // in the worker, from where the future hands it to get().
  Service->Pump();
  EXPECT_THROW(worker.get(), std::runtime_error);
}

}  // namespace
}  // namespace tolvane

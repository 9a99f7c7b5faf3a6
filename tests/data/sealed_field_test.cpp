/*
 * Exercises sealing text with a Fernet key that lives in a credential store under a name derived
 * from the install identifier. Sealing looks for the key in the process cache, then in the store,
 * and makes and files a new one if neither has it; opening follows the same path but never makes
 * one. The fixture swaps in an in-memory store and a fixed identifier, and emptying the cache
 * stands for a new process. Most tests capture stdout, because failures are reported there as well
 * as through exceptions or a state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/key_store.h"
#include "data/encrypted_char_field.h"
#include "data/encryption_helper.h"
#include "platform/credential_store.h"
#include "util/fernet.h"

using namespace corvanta;
namespace field = corvanta::data::EncryptedCharField;

namespace {

constexpr const char* INSTALL_ID = "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b";
constexpr const char* HUE_KEY = "abcdefghij0123456789ABCDEFGHIJ0123456789"; // 40 characters

// An in-memory credential store that can be locked, refuse writes or hold its
// readers until released (a keyring waiting for an unlock), and counts calls.
class FakeStore : public platform::CredentialStore {
public:
    std::optional<std::string> get_password(const std::string& service, const std::string& user) override
    {
        // The gate comes before the lock and before the count and lock checks. A held reader
        // therefore blocks no other call on m_mutex, is not yet in gets, and sees whatever value
        // locked has once it is released.
        wait_at_gate();
        std::lock_guard lock(m_mutex);
        ++gets;
        if (locked)
            throw platform::CredentialStoreError("keyring is locked");
        auto it = m_entries.find(service + "\n" + user);
        if (it == m_entries.end())
            return std::nullopt;
        return it->second;
    }
    void set_password(const std::string& service, const std::string& user, const std::string& password) override
    {
        std::lock_guard lock(m_mutex);
        // Counted before the refusal, so sets is the number of attempted writes, not of stored
        // entries.
        ++sets;
        if (locked || refuse_writes)
            throw platform::CredentialStoreError("keyring refused the write");
        m_entries[service + "\n" + user] = password;
    }
    // Removing an absent entry is an error, not a no-op. Neither the gate nor the locked flag
    // applies here.
    void delete_password(const std::string& service, const std::string& user) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_entries.erase(service + "\n" + user))
            throw platform::CredentialNotFoundError("no entry");
    }

    // Looks at the map directly, past the gate, the locked flag and the counters, so a test can
    // inspect the filed key in any state without disturbing the numbers it checks. The lookup
    // string must match the service, newline, user form that set_password builds.
    std::optional<std::string> entry()
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(std::string("Tarnwick Corvanta\n") + core::fernet_key_name(INSTALL_ID));
        if (it == m_entries.end())
            return std::nullopt;
        return it->second;
    }

    void hold()
    {
        std::lock_guard lock(m_gate_mutex);
        m_held = true;
    }
    void release()
    {
        std::lock_guard lock(m_gate_mutex);
        m_held = false;
        m_gate.notify_all();
    }
    // Blocks until exactly this many readers stand at the gate. While the gate is open a reader
    // raises and lowers the count without letting go of the mutex, so passing readers are never
    // seen here.
    void wait_until_held_readers(int count)
    {
        std::unique_lock lock(m_gate_mutex);
        m_gate.wait(lock, [&] { return m_held_readers == count; });
    }

    std::atomic<bool> locked{false};
    std::atomic<bool> refuse_writes{false};
    std::atomic<int> gets{0};
    std::atomic<int> sets{0};

private:
    void wait_at_gate()
    {
        std::unique_lock lock(m_gate_mutex);
        ++m_held_readers;
        // One condition variable serves both directions: this wakes the test waiting for a count,
        // and release() wakes the readers. Each side rechecks its own predicate, hence notify_all
        // rather than notify_one.
        m_gate.notify_all();
        m_gate.wait(lock, [&] { return !m_held; });
        --m_held_readers;
    }

    // Guards m_held and m_held_readers. It is separate from m_mutex so that waiting at the gate
    // does not keep the entries locked.
    std::mutex m_gate_mutex;
    std::condition_variable m_gate;
    bool m_held = false;
    int m_held_readers = 0;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_entries;
};

class SealedFieldTest : public ::testing::Test {
protected:
    // The cache outlives a single test, so it is emptied here and again in TearDown; otherwise a
    // key from one test's store would open or seal values in the next.
    void SetUp() override
    {
        m_store = std::make_shared<FakeStore>();
        core::set_credential_store_for_testing(m_store);
        data::reset_encryption_key_cache_for_testing();
        field::set_install_id_provider_for_testing([] { return std::string(INSTALL_ID); });
    }
    void TearDown() override
    {
        field::set_install_id_provider_for_testing({});
        data::reset_encryption_key_cache_for_testing();
        core::set_credential_store_for_testing(nullptr);
    }

    // A new process of the same install: the cache is empty, the store stays.
    void restart() { data::reset_encryption_key_cache_for_testing(); }

    // The key is generated for this one call and stored nowhere, so the result is a well-formed
    // token that the install's key cannot authenticate.
    static std::string foreign_token() { return util::Fernet(util::Fernet::generate_key()).encrypt("someone else's"); }

    std::shared_ptr<FakeStore> m_store;
};

} // namespace

TEST_F(SealedFieldTest, seals_on_write_and_opens_on_read)
{
    ::testing::internal::CaptureStdout();
    auto first = field::get_prep_value(std::string(HUE_KEY));
    auto second = field::get_prep_value(std::string(HUE_KEY));
    ASSERT_TRUE(first && second);
    // A Fernet token holds 1 version byte, 8 of timestamp, 16 of IV, the padded ciphertext and 32
    // of HMAC. 40 characters pad to 48, giving 105 bytes, which is 140 in base64.
    EXPECT_EQ(first->size(), 140u);
    // Each token carries a fresh random IV, so equal inputs give different tokens and stored
    // values cannot be compared to see whether the text is the same.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(field::from_db_value(first), HUE_KEY);
    EXPECT_EQ(field::from_db_value(second), HUE_KEY);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // The first sealing made the install's key and filed it in the store.
    auto key = m_store->entry();
    ASSERT_TRUE(key);
    // 32 key bytes in base64 with padding: 11 groups of 4 characters.
    EXPECT_EQ(key->size(), 44u);
    EXPECT_EQ(util::Fernet(*key).decrypt(*first), HUE_KEY);
}

// Both the store and the identifier would fail if asked, so the silent pass and the zero call
// count show that neither is consulted for unset values.
TEST_F(SealedFieldTest, none_and_empty_pass_untouched_even_without_store_or_identifier)
{
    m_store->locked = true;
    field::set_install_id_provider_for_testing([]() -> std::string { throw std::runtime_error("no database"); });
    ::testing::internal::CaptureStdout();
    for (const auto& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        EXPECT_EQ(field::get_prep_value(value), value);
        EXPECT_EQ(field::from_db_value(value), value);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m_store->gets + m_store->sets, 0);
}

TEST_F(SealedFieldTest, reads_the_store_once_per_process)
{
    auto token = field::get_prep_value(std::string("k1"));
    field::get_prep_value(std::string("k2"));
    field::from_db_value(token);
    // The first sealing accounts for both calls: one read that finds nothing, then one write. The
    // new key is cached straight away and not read back.
    EXPECT_EQ(m_store->gets, 1);
    EXPECT_EQ(m_store->sets, 1);
    m_store->locked = true; // the cached key is enough from now on
    EXPECT_EQ(field::from_db_value(field::get_prep_value(std::string("k3"))), "k3");

    // A later process reads the same key from the store and makes none.
    m_store->locked = false;
    restart();
    EXPECT_EQ(field::from_db_value(token), "k1");
    EXPECT_EQ(m_store->sets, 1);
}

TEST_F(SealedFieldTest, stored_values_that_do_not_open)
{
    // This sealing has to come first: it files the key that entry() is dereferenced for below.
    auto ours = *field::get_prep_value(std::string(HUE_KEY));
    std::string tampered = ours;
    // Character 60 starts the group that decodes to byte 45, inside the ciphertext (bytes 25 to
    // 72). The token keeps its form and length, but its HMAC no longer matches. The conditional
    // guarantees a real change whatever stood there.
    tampered[60] = tampered[60] == 'A' ? 'B' : 'A';
    // Sealed with the install's own key, so decryption succeeds and only the check of the
    // resulting bytes can reject it.
    auto not_utf8 = util::Fernet(*m_store->entry()).encrypt("\xff\xfe");

    struct Case {
        const char* name;
        std::string stored;
        std::string read;
        data::SealedState state;
        std::string line;
    } cases[] = {
        {"token of another key", foreign_token(), "", data::SealedState::DoesNotOpen, "Error decrypting value: \n"},
        {"altered token", tampered, "", data::SealedState::DoesNotOpen, "Error decrypting value: \n"},
        {"opens to bytes that are not text", not_utf8, "", data::SealedState::DoesNotOpen,
            "Error decrypting value: sealed text is not valid UTF-8\n"},
        {"credential kept in clear", HUE_KEY, HUE_KEY, data::SealedState::Plain, "Error decrypting value: \n"},
        {"clear text that is base64", "gAAAAABk", "gAAAAABk", data::SealedState::Plain, "Error decrypting value: \n"},
    };
    // A value shaped like a token reads as "" when it does not open, while text that is no token
    // is returned unchanged as Plain. Both still print a line, and it appears twice because
    // open_stored and from_db_value each open the value once.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        const auto opened = field::open_stored(c.stored);
        EXPECT_EQ(opened.value, c.read);
        EXPECT_EQ(opened.state, c.state);
        EXPECT_EQ(field::from_db_value(c.stored), c.read);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line + c.line);
    }
}

TEST_F(SealedFieldTest, opening_never_makes_a_key)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(field::open_stored(foreign_token()).state, data::SealedState::KeyUnavailable);
    EXPECT_EQ(field::from_db_value(std::string(HUE_KEY)), HUE_KEY);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error decrypting value: no sealing key in the credential store\n"
              "Error decrypting value: no sealing key in the credential store\n");
    EXPECT_EQ(m_store->entry(), std::nullopt);
    EXPECT_EQ(m_store->sets, 0);

    // The first sealing makes it.
    EXPECT_EQ(field::from_db_value(field::get_prep_value(std::string("x"))), "x");
    EXPECT_TRUE(m_store->entry());
}

TEST_F(SealedFieldTest, removed_key_reads_tokens_as_unset_until_entered_again)
{
    auto token = field::get_prep_value(std::string(HUE_KEY));
    auto old_key = m_store->entry();
    // The cache goes first, as a cached key would keep opening the token after its store entry was
    // removed.
    restart();
    core::clear_fernet_key(INSTALL_ID);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(field::from_db_value(token), "");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_store->entry(), std::nullopt);

    auto resealed = field::get_prep_value(std::string(HUE_KEY));
    ASSERT_TRUE(m_store->entry());
    // The new key is unrelated to the old one, so the earlier token stays unreadable; the
    // credential has to be sealed afresh, as done here.
    EXPECT_NE(m_store->entry(), old_key);
    EXPECT_EQ(field::from_db_value(resealed), HUE_KEY);
}

// A store that fails is not the same as a store without a key. Making a key in the first case
// would overwrite the existing one on the next good write and strand the tokens sealed with it.
TEST_F(SealedFieldTest, locked_store_fails_writes_and_never_replaces_its_key)
{
    auto token = field::get_prep_value(std::string(HUE_KEY));
    auto key = m_store->entry();
    restart();
    m_store->locked = true;

    ::testing::internal::CaptureStdout();
    EXPECT_THROW(field::get_prep_value(std::string("new")), platform::CredentialStoreError);
    const auto opened = field::open_stored(token);
    EXPECT_EQ(opened.value, "") << "a token is never handed on as the credential";
    EXPECT_EQ(opened.state, data::SealedState::KeyUnavailable);
    EXPECT_EQ(field::from_db_value(std::string("clear")), "clear");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error encrypting value: keyring is locked\n"
              "Error decrypting value: keyring is locked\n"
              "Error decrypting value: keyring is locked\n");

    // Once the keyring answers again, the old key opens the old token.
    m_store->locked = false;
    // There is no restart before this, so the failed reads were not cached and the next use asks
    // the store again.
    EXPECT_EQ(field::from_db_value(token), HUE_KEY);
    EXPECT_EQ(m_store->entry(), key);
}

// A key that could not be filed must not seal anything, since its tokens would be unreadable after
// the process ends.
TEST_F(SealedFieldTest, refused_key_write_seals_nothing_and_caches_nothing)
{
    m_store->refuse_writes = true;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(field::get_prep_value(std::string("k")), platform::CredentialStoreError);
    EXPECT_THROW(field::get_prep_value(std::string("k")), platform::CredentialStoreError);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error encrypting value: keyring refused the write\n"
              "Error encrypting value: keyring refused the write\n");
    EXPECT_EQ(m_store->sets, 2) << "each use tries again";

    m_store->refuse_writes = false;
    auto token = field::get_prep_value(std::string("k"));
    // Opening with the filed key directly, not through the cache, proves that the token was sealed
    // with the key that was stored.
    EXPECT_EQ(util::Fernet(*m_store->entry()).decrypt(*token), "k");
}

TEST_F(SealedFieldTest, invalid_stored_key_fails_every_use_without_showing_it)
{
    m_store->set_password("Tarnwick Corvanta", core::fernet_key_name(INSTALL_ID), "not-a-fernet-key");
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(field::get_prep_value(std::string("k")), util::FernetInvalidKey);
    EXPECT_EQ(field::open_stored(foreign_token()).state, data::SealedState::KeyUnavailable);
    EXPECT_EQ(field::from_db_value(std::string("clear")), "clear");
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("not-a-fernet-key"), std::string::npos);
    // rfind with position 0 matches only at the start, so this tests a prefix; the lines from the
    // two openings follow it.
    EXPECT_EQ(out.rfind("Error encrypting value: Fernet key must be 32 url-safe base64-encoded bytes.\n", 0), 0u)
        << out;
    EXPECT_EQ(m_store->entry(), "not-a-fernet-key");
    // Unlike a failed read, a successful read of a malformed key is kept, so three uses cost one
    // store call. The bad entry is also left in place rather than replaced.
    EXPECT_EQ(m_store->gets, 1) << "cached like any stored key";
}

TEST_F(SealedFieldTest, missing_install_identifier_fails_like_the_store)
{
    auto token = field::get_prep_value(std::string("k"));
    // The key was loaded by the sealing above and no restart follows, yet both uses fail: the
    // identifier is asked for even when a key has already been loaded.
    field::set_install_id_provider_for_testing([]() -> std::string { throw std::runtime_error("database is locked"); });
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(field::get_prep_value(std::string("k")), std::runtime_error);
    EXPECT_EQ(field::open_stored(token).state, data::SealedState::KeyUnavailable);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error encrypting value: database is locked\nError decrypting value: database is locked\n");
}

TEST_F(SealedFieldTest, concurrent_first_uses_make_one_key)
{
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them; the joins come before the results are read.
    std::vector<std::optional<std::string>> tokens(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        threads.emplace_back([&tokens, i] { tokens[i] = field::get_prep_value(std::string("v")); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(m_store->sets, 1);
    // With the cache empty, the tokens must open with the one filed key. Had two threads sealed
    // with different keys, some would fail here.
    restart();
    for (auto& token : tokens)
        EXPECT_EQ(field::from_db_value(token), "v");
}

// Callers that arrive while the key is being read wait for that one read and
// share what it found, a failure included: a keyring that takes its whole
// deadline to fail costs them one deadline, not one each.
TEST_F(SealedFieldTest, callers_during_a_key_load_share_its_outcome)
{
    const auto token = field::get_prep_value(std::string("v"));
    for (const bool store_fails : {false, true}) {
        SCOPED_TRACE(store_fails ? "the read fails" : "the read answers");
        restart();
        m_store->locked = false;
        m_store->gets = 0;
        m_store->hold();
        std::vector<field::Opened> results(3);
        std::vector<std::thread> threads;
        ::testing::internal::CaptureStdout();
        threads.emplace_back([&] { results[0] = field::open_stored(token); });
        // The first caller must be inside the store read before the others start, so that they
        // find a load in progress instead of beginning it.
        m_store->wait_until_held_readers(1);
        for (std::size_t i = 1; i < results.size(); ++i)
            threads.emplace_back([&, i] { results[i] = field::open_stored(token); });
        // Waits until both later callers are queued on the load. If the gate opened earlier, a
        // late one could miss a failed load and start a second read, making gets 2.
        while (data::encryption_key_waiters_for_testing() < 2)
            std::this_thread::yield();
        // Set before the release, because the held reader checks the flag only after passing the
        // gate; the one read then fails for the three callers together.
        m_store->locked = store_fails;
        m_store->release();
        for (auto& t : threads)
            t.join();
        const auto out = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(m_store->gets, 1);
        for (const auto& r : results) {
            EXPECT_EQ(r.value, store_fails ? "" : "v");
            EXPECT_EQ(r.state, store_fails ? data::SealedState::KeyUnavailable : data::SealedState::Plain);
        }
        const std::string line = "Error decrypting value: keyring is locked\n";
        // The three lines are identical, so the order in which the threads print does not matter.
        EXPECT_EQ(out, store_fails ? line + line + line : "");
    }
}

// How the settings record holds a sealed column. A value read without the key
// knows only whether it is set; a save writes its stored bytes back, also after
// a failed opening, and "" (all a reader saw of it) is no change. A value that
// opened is the credential: it can be cleared or replaced.
TEST_F(SealedFieldTest, sealed_text_keeps_the_stored_form_of_what_it_did_not_open)
{
    const auto token = *field::get_prep_value(std::string(HUE_KEY));
    restart();
    m_store->locked = true;
    m_store->gets = 0;

    ::testing::internal::CaptureStdout();
    auto sealed = data::SealedText::read_sealed(token);
    EXPECT_EQ(sealed.state(), data::SealedState::NotOpened);
    EXPECT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.value(), "");
    // The value shows as "" but the column is set, so comparing with "" must not report it as
    // unset.
    EXPECT_FALSE(sealed == "");
    sealed = "";
    EXPECT_EQ(sealed.stored_form(), token);
    for (const auto& unset : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        const auto blank = data::SealedText::read_sealed(unset);
        EXPECT_TRUE(blank.is_plain() && blank.empty());
        EXPECT_EQ(blank.stored_form(), "");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m_store->gets, 0) << "nothing above needs the key";

    ::testing::internal::CaptureStdout();
    auto unavailable = sealed.opened();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error decrypting value: keyring is locked\n");
    EXPECT_EQ(unavailable.state(), data::SealedState::KeyUnavailable);
    EXPECT_FALSE(unavailable.empty());
    unavailable = "";
    EXPECT_EQ(unavailable.stored_form(), token);

    m_store->locked = false;
    // Opening returns a separate object and leaves the original with its token, so the same one
    // can be opened again after the failure above.
    auto opened = sealed.opened();
    EXPECT_TRUE(opened == HUE_KEY);
    opened = "";
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(opened.stored_form(), "");

    auto replaced = data::SealedText::read_sealed(token);
    // Assigning non-empty text replaces the value even though the old one was never opened; only
    // "" is ignored in that state. stored_form then seals the new text, which needs the store
    // unlocked.
    replaced = "new key";
    const auto resealed = replaced.stored_form();
    ASSERT_TRUE(resealed);
    EXPECT_NE(*resealed, token);
    EXPECT_EQ(field::from_db_value(resealed), "new key");
}

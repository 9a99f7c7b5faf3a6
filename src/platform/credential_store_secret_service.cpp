/*
 * Turns libsecret's asynchronous calls into blocking ones with a time limit. Each operation builds
 * a `DeadlineCall`, starts the libsecret request with its cancellable and `on_ready`, and passes
 * the result of `wait` to the matching finish function. The `DeadlineCall` must exist before the
 * request starts, because it installs the main context on which the answer arrives. Errors leave
 * through `fail`, which also words an expired deadline; a missing entry is told apart by a finish
 * function that returns nothing and sets no error.
 */
#include "platform/credential_store_secret_service.h"

#include <string>

#include <libsecret/secret.h>

namespace corvanta::platform {

namespace {

// Generic secrets keyed by "service" and "username", matched whatever schema
// name another program stored them under.
const SecretSchema* schema()
{
    // Built once, on first use; C++ makes the initialisation of a local static safe between
    // threads.
    static const SecretSchema s = [] {
        SecretSchema value{};
        value.name = "org.freedesktop.Secret.Generic";
        value.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The entry with a null name marks the end of the attribute list.
        value.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &s;
}

// One asynchronous libsecret call driven on a private main context of the
// calling thread, cancelled when the deadline passes.
class DeadlineCall {
public:
    explicit DeadlineCall(std::chrono::milliseconds deadline)
        : m_context(g_main_context_new())
        , m_cancellable(g_cancellable_new())
    {
        // GLib delivers an asynchronous result to the context that was the thread's default when
        // the call started. The push and the pop in the destructor must happen on the same thread,
        // so the object stays on the stack of one call.
        g_main_context_push_thread_default(m_context);
        m_timeout = g_timeout_source_new(static_cast<guint>(deadline.count()));
        // The source gets a bare pointer without a reference, so the cancellable must outlive it.
        g_source_set_callback(m_timeout, &DeadlineCall::on_deadline, m_cancellable, nullptr);
        g_source_attach(m_timeout, m_context);
    }

    ~DeadlineCall()
    {
        // The timeout goes first, so that it can no longer fire on a released cancellable.
        // Destroying it again after it has fired does no harm, as this object still holds its own
        // reference.
        g_source_destroy(m_timeout);
        g_source_unref(m_timeout);
        if (m_result)
            g_object_unref(m_result);
        g_object_unref(m_cancellable);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    DeadlineCall(const DeadlineCall&) = delete;
    DeadlineCall& operator=(const DeadlineCall&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    static void on_ready(GObject*, GAsyncResult* result, gpointer self)
    {
        // The extra reference keeps the result alive after the callback returns, until the finish
        // function has read it and the destructor releases it.
        static_cast<DeadlineCall*>(self)->m_result = G_ASYNC_RESULT(g_object_ref(result));
    }

    // Runs the context until the call has completed (cancellation completes it too).
    GAsyncResult* wait()
    {
        // Each pass blocks until a source is ready. The deadline timer sits in the same context,
        // so it wakes the loop even when the keyring stays silent.
        while (!m_result)
            g_main_context_iteration(m_context, TRUE);
        return m_result;
    }

    // Turns a GError into the store's error and frees it.
    [[noreturn]] void fail(GError* error, const char* action) const
    {
        std::string message = std::string("secret service: ") + action + ": ";
        // Tested before the error's own text, which after a cancellation would say only that the
        // operation was cancelled.
        if (g_cancellable_is_cancelled(m_cancellable))
            message += "no answer within the deadline (is the keyring unlocked?)";
        else
            message += error && error->message ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        throw CredentialStoreError(message);
    }

private:
    static gboolean on_deadline(gpointer cancellable)
    {
        g_cancellable_cancel(G_CANCELLABLE(cancellable));
        // The timer fires at most once; cancelling a second time would have no effect.
        return G_SOURCE_REMOVE;
    }

    GMainContext* m_context;
    GCancellable* m_cancellable;
    GSource* m_timeout = nullptr;
    GAsyncResult* m_result = nullptr;
};

} // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::chrono::milliseconds deadline)
    : m_deadline(deadline)
{
}

std::optional<std::string> SecretServiceCredentialStore::get_password(const std::string& service,
                                                                      const std::string& username)
{
    // A plain password lookup answers "nothing" when the keyring stays locked
    // (the unlock prompt dismissed): search instead, and refuse a locked match.
    DeadlineCall call(m_deadline);
    GHashTable* attributes = secret_attributes_build(schema(), "service", service.c_str(), "username",
                                                     username.c_str(), nullptr);
    // The flags ask for locked items to be unlocked and for secrets to be loaded with the items.
    // Without the flag for all matches, the search returns one match at most.
    secret_service_search(nullptr, schema(), attributes,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                          call.cancellable(), &DeadlineCall::on_ready, &call);
    g_hash_table_unref(attributes);
    GError* error = nullptr;
    GList* items = secret_service_search_finish(nullptr, call.wait(), &error);
    if (error)
        call.fail(error, "lookup failed");
    // No list and no error means that the search worked and matched nothing.
    if (!items)
        return std::nullopt;
    std::optional<std::string> secret;
    // Problems are noted here and thrown only after the value and the list are freed, since an
    // exception would skip those plain C releases.
    const char* problem = nullptr;
    auto* item = SECRET_ITEM(items->data);
    if (secret_item_get_locked(item)) {
        problem = "the keyring is locked";
    } else if (SecretValue* value = secret_item_get_secret(item)) {
        if (const gchar* text = secret_value_get_text(value))
            secret = std::string(text);
        else
            problem = "the stored secret is not text";
        secret_value_unref(value);
    } else {
        problem = "the secret could not be loaded";
    }
    g_list_free_full(items, g_object_unref);
    if (problem)
        throw CredentialStoreError(std::string("secret service: lookup failed: ") + problem);
    return secret;
}

void SecretServiceCredentialStore::set_password(const std::string& service, const std::string& username,
                                                const std::string& password)
{
    // The label is only what keyring tools display; lookups go by the two attributes. User "anna"
    // and service "hub" give "Password for 'anna' on 'hub'".
    std::string label = "Password for '" + username + "' on '" + service + "'";
    DeadlineCall call(m_deadline);
    // The trailing `nullptr` ends the variable list of attribute names and values.
    secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), call.cancellable(),
                          &DeadlineCall::on_ready, &call, "service", service.c_str(), "username", username.c_str(),
                          nullptr);
    GError* error = nullptr;
    if (!secret_password_store_finish(call.wait(), &error) || error)
        call.fail(error, "store failed");
}

void SecretServiceCredentialStore::delete_password(const std::string& service, const std::string& username)
{
    DeadlineCall call(m_deadline);
    secret_password_clear(schema(), call.cancellable(), &DeadlineCall::on_ready, &call, "service", service.c_str(),
                          "username", username.c_str(), nullptr);
    GError* error = nullptr;
    // False has two meanings, a failure or nothing removed, so the error is examined first and
    // only then is the entry reported as missing.
    gboolean removed = secret_password_clear_finish(call.wait(), &error);
    if (error)
        call.fail(error, "delete failed");
    if (!removed)
        throw CredentialNotFoundError("secret service: no entry for this service and user");
}

} // namespace corvanta::platform

// Outside text as the log, the kept failures and the note's box show it:
// credentials out, controls visible, ordinary error text left alone.
#include "ShownText.h"

#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QString text;
    QString shown;
};

void expectCleaned(const Case& c) {
    const QString shown = ShownText::withoutCredentials(c.text);
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(ShownText::withoutCredentials(shown), shown) << c.name << ": cleaned once is clean";
}

// The forms a server's error body, a hub's answer or an address were seen
// to carry into the log, the kept failure or the note; CallFailuresTest has
// more through the failures' sentences.
TEST(ShownText, TakesOutTheCredentialsErrorsCarry) {
    const Case cases[] = {
        {"a service's variable", s("env: OPENROUTER_API_KEY=sk-or-v1-abc123def456 LANG=C"),
         s("env: OPENROUTER_API_KEY=[removed] LANG=C")},
        {"another service's variable", s("ELEVENLABS_API_KEY=0123456789abcdef"), s("ELEVENLABS_API_KEY=[removed]")},
        {"secret and token suffixes", s("DB_secret=hunter2 AWS_session_token=FQoGZXIvYXdz"),
         s("DB_secret=[removed] AWS_session_token=[removed]")},
        {"a client secret", s("client_secret=Xyz-123_abc&grant_type=client_credentials"),
         s("client_secret=[removed]&grant_type=client_credentials")},
        {"a key in a query", s("GET https://maps.example.com/api?key=abc123secret&q=1 and /x&key=k2"),
         s("GET https://maps.example.com/api?key=[removed]&q=1 and /x&key=[removed]")},
        {"a cookie", s("Cookie: session=abc; theme=dark\nnext"), s("Cookie: [removed]\nnext")},
        {"a cookie set", s("< Set-Cookie: sid=xyz; Path=/; HttpOnly\r\n< Server: x"),
         s("< Set-Cookie: [removed]\r\n< Server: x")},
        {"single-quoted keys", s("{'api_key': 'sk abc 123', 'model': 'x'}"), s("{'api_key': '[removed]', 'model': 'x'}")},
        {"escaped JSON", s(R"({"body": "{\"api_key\":\"abc123\",\"n\":1}"})"), s(R"({"body": "{\"api_key\":\"[removed]\",\"n\":1}"})")},
        {"a hub token", s("using hf_AbCdEfGhIjKlMnOpQrStUvWxYz012345 for the hub"), s("using [removed] for the hub")},
        {"a password with a slash", s("via https://user:pa/ss@proxy.example:3128/x"), s("via https://[removed]@proxy.example:3128/x")},
        {"an encoded token", s("redirect=https%3A%2F%2Fx%2Fcb%3Ftoken%3Dabc123&state=1"),
         s("redirect=https%3A%2F%2Fx%2Fcb%3Ftoken%3D[removed]&state=1")},
        {"an API key in words", s("api key: abc123"), s("api key: [removed]")},
        {"a private key", s("private_key=MIIEvQIBADANB"), s("private_key=[removed]")},
        {"a quoted password of two words", s("password: \"correct horse\" then"), s("password: \"[removed]\" then")},
        {"a bearer header", s("Authorization: Bearer abc.def-123"), s("Authorization: [removed]")},
        {"a token field", s("token: tk_5521"), s("token: [removed]")},
        {"a key field", s("api_key=supersecret&y=1"), s("api_key=[removed]&y=1")},
    };
    for (const Case& c : cases) expectCleaned(c);
}

// What servers, proxies, hubs, curl, ffmpeg, git and tracebacks print.
TEST(ShownText, TakesOutTheFormsToolsAndServersPrint) {
    const Case cases[] = {
        {"curl's request header", s("> Authorization: Basic dXNlcjpwYXNz\r\n< HTTP/1.1 401"),
         s("> Authorization: [removed]\r\n< HTTP/1.1 401")},
        {"a proxy's", s("Proxy-Authorization: Basic Zm9vOmJhcg=="), s("Proxy-Authorization: [removed]")},
        {"httpx's headers", s("Headers({'authorization': 'Bearer abc.def.ghi', 'accept': '*/*'})"),
         s("Headers({'authorization': '[removed]', 'accept': '*/*'})")},
        {"a key quoted back in an error", s(R"({"error":{"message":"Incorrect API key provided: sk-proj-abcd1234efgh."}})"),
         s(R"({"error":{"message":"Incorrect API key provided: [removed]."}})")},
        {"a token in a failed address", s("401 Client Error: Unauthorized for url: https://api.example.com/v1/m?access_token=abc123"),
         s("401 Client Error: Unauthorized for url: https://api.example.com/v1/m?access_token=[removed]")},
        {"a signed storage address",
         s("https://b.s3.amazonaws.com/f?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F2024"
           "&X-Amz-Signature=abcdef0123"),
         s("https://b.s3.amazonaws.com/f?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=[removed]"
           "&X-Amz-Signature=[removed]")},
        {"a hub's signed redirect", s("redirect to https://cdn.example/x?Expires=1700000000&Signature=Qm9v~aw__&Key-Pair-Id=K3A"),
         s("redirect to https://cdn.example/x?Expires=1700000000&Signature=[removed]&Key-Pair-Id=K3A")},
        {"an exported token", s("export GITHUB_TOKEN=ghp_abcdefghijklmnopqrstuvwxyz0123456789"), s("export GITHUB_TOKEN=[removed]")},
        {"a quoted hub token", s("HF_TOKEN=\"hf_abcdefghijklmnopqrstuvwxyz\""), s("HF_TOKEN=\"[removed]\"")},
        {"a flag and its value", s("server --api-key sk-live-1234567890 --model x"), s("server --api-key [removed] --model x")},
        {"a flag with its value", s("--token=abc123 --verbose"), s("--token=[removed] --verbose")},
        {"curl's user", s("curl -u admin:s3cret https://x"), s("curl -u admin:[removed] https://x")},
        {"ffmpeg's stream", s("rtsp://admin:12345@192.168.1.64:554/stream: Connection refused"),
         s("rtsp://[removed]@192.168.1.64:554/stream: Connection refused")},
        {"git's remote", s("fatal: unable to access 'https://oauth2:glpat-abcdefghijklmnopqrst@gitlab.com/x.git/': 403"),
         s("fatal: unable to access 'https://[removed]@gitlab.com/x.git/': 403")},
        {"a private key block", s("key: -----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----\nnext"),
         s("key: [removed]\nnext")},
        {"a private key block cut short", s("-----BEGIN PRIVATE KEY-----\nMIIEow"), s("[removed]")},
        {"a bare JSON web token", s("id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmN"), s("id [removed]")},
        {"camel-case fields", s(R"({"accessToken":"abc","refreshToken":"def","expiresIn":3600})"),
         s(R"({"accessToken":"[removed]","refreshToken":"[removed]","expiresIn":3600})")},
        {"a hash's arrow", s("'password' => 'p@ss w0rd'"), s("'password' => '[removed]'")},
        {"YAML", s("  api_key: abc123\n  model: x"), s("  api_key: [removed]\n  model: x")},
        {"a bearer token on its own", s("sent Bearer abcdefghijklmnop0123 to the host"), s("sent Bearer [removed] to the host")},
        {"escaped slashes", s(R"("url":"https:\/\/user:pw@host\/x")"), s(R"("url":"https:\/\/[removed]@host\/x")")},
        {"an escaped ampersand", s(R"(https://x/y?a=1\u0026key=abc)"), s(R"(https://x/y?a=1\u0026key=[removed])")},
        {"a chat service's token", s("xoxb-123456789012-abcdefABCDEF"), s("[removed]")},
        {"a cloud access key", s("AKIAIOSFODNN7EXAMPLE is not valid"), s("[removed] is not valid")},
        {"a session id", s("JSESSIONID=0123ABCD; Path=/"), s("JSESSIONID=[removed]; Path=/")},
    };
    for (const Case& c : cases) expectCleaned(c);
}

// Ordinary error text, addresses without credentials and paths stay as
// they are, words that only name a credential too.
TEST(ShownText, LeavesOrdinaryTextAlone) {
    const QString texts[] = {
        s("token limit exceeded"),
        s("the key is missing"),
        s("Session expired"),
        s("This model's maximum context length is 4096 tokens, max_tokens=4096"),
        s("max_tokens must be at most 4096"),
        s("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin"),
        s("https://medium.com/@author/post"),
        s("http://127.0.0.1:8178/inference answered 500"),
        s("/home/jan/.cache/huggingface/token"),
        s("/run/secrets/db_password"),
        s(R"(C:\Users\jan\api_keys.txt)"),
        s("Invalid username or password."),
        s("password authentication failed for user \"postgres\""),
        s("Basic authentication required"),
        s("Bearer token missing"),
        s("The API key is invalid"),
        s("API key not valid. Please pass a valid API key."),
        s("Request ID: Root=1-65f0a1b2"),
        s("HTTPSConnectionPool(host='huggingface.co', port=443): Max retries exceeded with url: /api/models"),
        s("sha256 ") + QString(64, QLatin1Char('a')),
        s("task_id=12345 tokenizer: gpt2 token_type: bearer"),
        s("could not write secret-store.json"),
        s("Authorization header missing"),
        s("Set your OPENROUTER_API_KEY environment variable"),
        s("KeyError: 'OPENAI_API_KEY'"),
        s("Access denied for user 'root'@'localhost' (using password: YES)"),
        s("token: null, password: \"\""),
        s("ssh-keygen failed; keyframe interval 250; mail a@b.com"),
        s("<b>bold</b> &amp; <a href=\"x\">link</a>"),
    };
    for (const QString& text : texts) EXPECT_EQ(ShownText::withoutCredentials(text), text);
}

// What goes and what stays beside it, through the log line and the
// sentence alike.
struct Goes {
    const char* name;
    QString text;
    QStringList secrets;  // none of them may be shown
    QStringList kept;     // each of them stays
};

void expectGone(const Goes& c) {
    for (const QString& shown : {ShownText::logLine(c.text), ShownText::sentence(c.text, 4000)}) {
        for (const QString& secret : c.secrets) EXPECT_FALSE(shown.contains(secret)) << c.name << ": " << shown.toStdString();
        for (const QString& kept : c.kept) EXPECT_TRUE(shown.contains(kept)) << c.name << ": " << shown.toStdString();
    }
}

void expectUnchanged(const QString& text) {
    EXPECT_EQ(ShownText::logLine(text), ShownText::escapedControls(text));
    EXPECT_EQ(ShownText::sentence(text, 4000), text.simplified());
}

// Forms written before the cleaning was settled and never tuned against:
// what they hold goes, and what they say stays.
TEST(ShownText, HeldOutForms) {
    const Goes cases[] = {
        {"a storage signature", s("https://acct.blob.core.windows.net/c/f?sv=2022-11-02&sig=Ab12Cd%2Bef%3D&se=2024"),
         {s("Ab12Cd")}, {s("sv=2022-11-02"), s("&se=2024")}},
        {"a cloud key header", s("X-Goog-Api-Key: AIzaSyA-abcdefghijklmnopqrstuvwxyz12345"), {s("AIzaSyA")}, {s("X-Goog-Api-Key")}},
        {"a database address", s("mongodb+srv://admin:Sup3r/Secr3t@cluster0.example.net/db"), {s("Sup3r"), s("Secr3t")},
         {s("cluster0.example.net/db")}},
        {"a password without a user", s("redis://:p4ssw0rd@localhost:6379/0"), {s("p4ssw0rd")}, {s("localhost:6379/0")}},
        {"a quoted key variable", s("ANTHROPIC_API_KEY='sk-ant-api03-abcDEF123'"), {s("abcDEF123")}, {s("ANTHROPIC_API_KEY=")}},
        {"a traceback's dictionary",
         s("openai.AuthenticationError: Error code: 401 - {'error': {'message': 'Incorrect API key provided: "
           "sk-proj-AbCdEf123456.', 'type': 'invalid_request_error'}}"),
         {s("AbCdEf123456")}, {s("Error code: 401"), s("'type': 'invalid_request_error'")}},
        {"a session cookie", s("< set-cookie: __Secure-next-auth.session-token=eyJhbGciOi; Path=/; Secure"), {s("eyJhbGciOi")},
         {s("set-cookie")}},
        {"a lower-case key header", s("x-api-key: 0123456789abcdef"), {s("0123456789abcdef")}, {s("x-api-key")}},
        {"a password of several words", s(R"({"password":"two words here","user":"bob"})"), {s("two"), s("words"), s("here")},
         {s(R"("user":"bob")")}},
        {"a database password variable", s("DATABASE_PASSWORD=hunter2"), {s("hunter2")}, {s("DATABASE_PASSWORD")}},
        {"an OAuth pair", s("oauth_token=abc987&oauth_callback=oob"), {s("abc987")}, {s("oauth_callback=oob")}},
        {"an anonymous login", s("ftp://anonymous:guest@ftp.example.org/pub"), {s("guest")}, {s("ftp.example.org/pub")}},
        {"a token scheme", s("Authorization: token ghp_abcdefghijklmnopqrstuvwxyz0123456789"), {s("ghp_")}, {s("Authorization")}},
        {"a key with a dash", s("api-key=abc123; path=/"), {s("abc123")}, {s("path=/")}},
        {"a cloud secret", s("secret_access_key = \"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\""), {s("wJalrXUtnFEMI")},
         {s("secret_access_key")}},
        {"an encoded password", s("password%3Dhunter2%26user%3Dbob"), {s("hunter2")}, {s("password")}},
        {"a passphrase", s("passphrase: 'open sesame'"), {s("open"), s("sesame")}, {s("passphrase")}},
        {"a token budget", s("The token budget of 2048 was exceeded"), {}, {s("The token budget of 2048 was exceeded")}},
        {"an expired session", s("Session expired, please log in again"), {}, {s("Session expired, please log in again")}},
        {"a missing key", s("Could not find key 'model' in config"), {}, {s("Could not find key 'model' in config")}},
        {"a local address", s("Request to http://localhost:11434/api/pull failed"), {}, {s("Request to http://localhost:11434/api/pull failed")}},
        {"a folder of secrets", s("/var/lib/secrets/README"), {}, {s("/var/lib/secrets/README")}},
        {"a rate limit", s("HTTP 429: rate limit, retry after 20s"), {}, {s("HTTP 429: rate limit, retry after 20s")}},
        {"a password rule", s("The password must be at least 8 characters"), {}, {s("The password must be at least 8 characters")}},
        {"a keyboard", s("keyboard: us; monkey=1"), {}, {s("keyboard: us; monkey=1")}},
    };
    for (const Goes& c : cases) expectGone(c);
}

// The kinds of credential, each in the quotings and encodings outside text
// carries it in, through the log line and the sentence alike: a value under
// a name that says credential, a value of a credential's shape after a
// scheme, a key of a service's format. Ordinary text beside them stays.
struct Form {
    const char* name;
    QString text;
    QString shown;
};

void expectShownAlike(const Form& f) {
    EXPECT_EQ(ShownText::logLine(f.text), f.shown) << f.name;
    EXPECT_EQ(ShownText::sentence(f.text, 400), f.shown) << f.name;
    EXPECT_EQ(ShownText::logLine(f.shown), f.shown) << f.name << ": cleaned once is clean";
}

TEST(ShownText, AValueUnderACredentialsNameGoesInEveryQuoting) {
    const Form forms[] = {
        {"JSON", s(R"({"key": "Zq7xK2pL9w"})"), s(R"({"key": "[removed]"})")},
        {"JSON, a token", s(R"({"id":3,"token":"mZ4vQ8rT1y","n":1})"), s(R"({"id":3,"token":"[removed]","n":1})")},
        {"escaped JSON", s(R"(body: "{\"key\": \"Zq7xK2pL9w\", \"n\": 1}")"), s(R"(body: "{\"key\": \"[removed]\", \"n\": 1}")")},
        {"escaped JSON, a quote inside", s(R"({\"password\": \"a\\\"b c\", \"u\": 1})"), s(R"({\"password\": \"[removed]\", \"u\": 1})")},
        {"doubly escaped JSON", s(R"({\\\"api_key\\\": \\\"Zq7xK2pL9w\\\"})"), s(R"({\\\"api_key\\\": \\\"[removed]\\\"})")},
        {"URL-encoded JSON", s("data=%7B%22token%22%3A%22mZ4vQ8rT1y%22%7D&x=1"), s("data=%7B%22token%22%3A%22[removed]%22%7D&x=1")},
        {"URL-encoded JSON with a space", s("q=%7B%22api_key%22%3A%20%22Zq7xK2pL9w%22%7D"), s("q=%7B%22api_key%22%3A%20%22[removed]%22%7D")},
        {"an XML element", s("<user>ann</user><password>hunter2</password>"), s("<user>ann</user><password>[removed]</password>")},
        {"an XML element, a key", s("<Error><ApiKey>Zq7xK2pL9w</ApiKey></Error>"), s("<Error><ApiKey>[removed]</ApiKey></Error>")},
        {"an XML attribute", s(R"(<auth user="ann" token="mZ4vQ8rT1y"/>)"), s(R"(<auth user="ann" token="[removed]"/>)")},
        {"HTML-escaped JSON", s("{&quot;secret&quot;: &quot;Zq7xK2pL9w&quot;}"), s("{&quot;secret&quot;: &quot;[removed]&quot;}")},
        {"a bare pass= after a space", s("login user=ann pass=hunter2 ok"), s("login user=ann pass=[removed] ok")},
        {"a bare key= after a space", s("retry key=Zq7xK2pL9w now"), s("retry key=[removed] now")},
        {"a header without a colon", s("sent x-api-key Zq7xK2pL9w to the host"), s("sent x-api-key [removed] to the host")},
        {"an API key in words without a colon", s("the api key 0f3c9a7b1e2d was refused"), s("the api key [removed] was refused")},
        {"a header with a colon", s("X-Auth-Token: mZ4vQ8rT1y"), s("X-Auth-Token: [removed]")},
        {"a flag and a word", s("tool --password letmein --verbose"), s("tool --password [removed] --verbose")},
        {"a flag with =", s("tool --api-key=Zq7xK2pL9w"), s("tool --api-key=[removed]")},
        {"a YAML secret word", s("db:\n  password: letmein\n  host: db1"), s("db:\\n  password: [removed]\\n  host: db1")},
        {"a session id", s("sessionid=8f14e45fceea167a; Path=/"), s("sessionid=[removed]; Path=/")},
        {"a signature", s("?expires=1700000000&signature=Qm9vYmFy%3D%3D"), s("?expires=1700000000&signature=[removed]")},
        {"a password variable", s("DB_PWD=hunter2 HOME=/home/ann"), s("DB_PWD=[removed] HOME=/home/ann")},
        {"credentials", s(R"({"credentials": "ann:hunter2"})"), s(R"({"credentials": "[removed]"})")},
        {"a session cookie's name", s("session_cookie=s%3AZq7xK2pL9w.abc"), s("session_cookie=[removed]")},
        {"an escaped line break before the name", s(R"(error\napi_key=Zq7xK2pL9w)"), s(R"(error\napi_key=[removed])")},
    };
    for (const Form& f : forms) {
        // The sentence turns the YAML's line breaks into spaces.
        if (f.text.contains(u'\n')) {
            EXPECT_EQ(ShownText::logLine(f.text), f.shown) << f.name;
            EXPECT_FALSE(ShownText::sentence(f.text, 400).contains(s("letmein"))) << f.name;
            continue;
        }
        expectShownAlike(f);
    }
}

TEST(ShownText, AValueOfACredentialsShapeAfterASchemeGoes) {
    const Form forms[] = {
        {"basic, base64 without a digit", s("retrying with Basic dXNlcjpwYXNz now"), s("retrying with Basic [removed] now")},
        {"basic, padded", s("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="), s("Basic [removed]")},
        {"a bearer token of letters", s("sent Bearer AbCdEfGhIjKlMnOpQr"), s("sent Bearer [removed]")},
        {"a bearer token of small letters", s("sent Bearer qwrtzpsdfghjklxcvbnm"), s("sent Bearer [removed]")},
        {"a bearer web token", s("Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"), s("Bearer [removed]")},
    };
    for (const Form& f : forms) expectShownAlike(f);
}

TEST(ShownText, AServicesKeyGoesWhole) {
    const Form forms[] = {
        {"a payment service's restricted key", s("using rk_live_51HxYzAbCdEf0123456789 now"), s("using [removed] now")},
        {"a payment service's secret key", s("sk_test_4eC39HqLyjWDarjtT1zdp7dc"), s("[removed]")},
        {"a publishable key", s("pk_live_51HxYzAbCdEfGhIj0123"), s("[removed]")},
        {"a project key", s("key sk-proj-Ab3dEf6hIj9kLm2nOp5q was refused"), s("key [removed] was refused")},
        {"a router key", s("sk-or-v1-0123456789abcdef0123456789abcdef"), s("[removed]")},
        {"an assistant's key", s("sk-ant-api03-AbCdEf012345-GhIjKl"), s("[removed]")},
        {"a hub token", s("hf_AbCdEfGhIjKlMnOpQrStUvWxYz012345"), s("[removed]")},
        {"a code host's tokens", s("ghp_0123456789abcdefABCDEF0123456789abcd gho_0123456789abcdefABCDEF0123456789abcd"),
         s("[removed] [removed]")},
        {"a code host's app token", s("ghs_0123456789abcdefABCDEF0123456789abcd"), s("[removed]")},
        {"a fine-grained token", s("github_pat_11ABCDEFG0123456789_abcdefghijklmnop"), s("[removed]")},
        {"a chat bot token", s("xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOp"), s("[removed]")},
        {"a chat user token", s("xoxp-123456789012-abcdefABCDEF"), s("[removed]")},
        {"a cloud access key", s("id AKIAIOSFODNN7EXAMPLE"), s("id [removed]")},
        {"a cloud API key", s("AIzaSyD-0123456789abcdefghijklmnopqrstu"), s("[removed]")},
        {"a code host's project token", s("glpat-AbCdEf0123456789GhIj"), s("[removed]")},
        {"a speech service's key", s("gsk_0123456789abcdefABCDEF0123456789"), s("[removed]")},
        {"a model host's token", s("r8_AbCdEf0123456789GhIjKlMnOp"), s("[removed]")},
        {"a webhook secret", s("whsec_AbCdEf0123456789GhIjKlMnOp"), s("[removed]")},
        {"a chat service's browser cookie", s("d=xoxd-nHmVq3%2BfT7Zk%2FaB9cLp0RwXsY4eGtU1iO6jK8lM2; path=/"), s("d=[removed]; path=/")},
        {"a mail service's key", s("using key-3ax6xnjp29jd6fds4gc373sgvjxteol0 now"), s("using [removed] now")},
        {"an integration's secret", s("secret_Z1pQz8aTkR4XwN0eLc7VbM2sJ9hD6gF3yU5iO1pA4qW"), s("[removed]")},
        {"a tracker's key", s("lin_api_Zq7xK2pL9wR4mT8vY1nB6cD3fG5hJ0kS8aE2uI4o"), s("[removed]")},
        {"a key of letters alone", s("sk-ZqxKpLwRmTvYnBcDfGhJkSaEuIoPqwertyUIOPas"), s("[removed]")},
        {"a package index's token", s("pypi-AgEIcHlwaS5vcmcCJDU1ZjY4ZTZkLTQ4ZWMtNDJiMy1hZDk0LWE2ZjM1MjM4ZmI2MAACKlsz"), s("[removed]")},
    };
    for (const Form& f : forms) expectShownAlike(f);
}

TEST(ShownText, PrivateKeysGoInEveryArmour) {
    const Goes cases[] = {
        {"a PGP private key block",
         s("gpg printed -----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF4pdUsBCADOd1hJ3kLmqzR0c2Vj\n=Zx9k\n"
           "-----END PGP PRIVATE KEY BLOCK-----\ngpg: done"),
         {s("lQOYBF4pdUsBCADOd1hJ3kLmqzR0c2Vj"), s("Zx9k")}, {s("gpg printed"), s("gpg: done")}},
        {"an SSH2 key", s("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nP2/56wAAAi4AAAA3aWYtbW9k\n---- END SSH2 ENCRYPTED PRIVATE KEY ----"),
         {s("P2/56wAAAi4AAAA3aWYtbW9k")}, {}},
        {"a kubeconfig's key, base64 of a PEM",
         s("    client-certificate-data: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSURYVENDQWtXZ0F3SUJBZ0lKQUtMMA==\n"
           "    client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFb3dJQkFBS0NBUUVBMFozVlM1SkpjZHMz\n"
           "current-context: admin"),
         {s("LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFb3dJQkFBS0NBUUVBMFozVlM1SkpjZHMz")},
         {s("client-certificate-data: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSURYVENDQWtXZ0F3SUJBZ0lKQUtMMA=="),
          s("current-context: admin")}},
        {"base64 of a PEM under any name", s(R"({"server.pem": "LS0tLS1CRUdJTiBFQyBQUklWQVRFIEtFWS0tLS0tCk1IY0NBUUVFSUJrZzRM"})"),
         {s("LS0tLS1CRUdJTiBFQyBQUklWQVRFIEtFWS0tLS0tCk1IY0NBUUVFSUJrZzRM")}, {s("server.pem")}},
        {"an age key", s("# public key: age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p\n"
                         "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZ7K5QDW"),
         {s("GFPYYSJZ7K5QDW")}, {}},
        {"a PuTTY key's private lines",
         s("Public-Lines: 1\nAAAAC3NzaC1lZDI1NTE5AAAAIOJ0cNaBxp\nPrivate-Lines: 1\nAAAAIGJ1c2luZXNzc2VjcmV0a2V5bWF0\n"
           "Private-MAC: 4c2f7a"),
         {s("AAAAIGJ1c2luZXNzc2VjcmV0a2V5bWF0")}, {s("AAAAC3NzaC1lZDI1NTE5AAAAIOJ0cNaBxp"), s("Private-MAC: 4c2f7a")}},
        {"a service account's key in JSON",
         s(R"({"private_key": "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n", "client_email": "bot@x.example"})"),
         {s("MIIEvQIBADANBgkqhkiG9w0BAQEFAASC")}, {s(R"("client_email": "bot@x.example")")}},
    };
    for (const Goes& c : cases) expectGone(c);
    expectUnchanged(s("AGE-SECRET-KEY-1 keys start this way"));
    expectUnchanged(s("-----BEGIN CERTIFICATE-----\nMIIDXTCCAkWgAwIBAgIJAKL0UG+mRkSvMA0GCSqGSIb3\n-----END CERTIFICATE-----"));
}

// The short flags that carry a password on the command lines of the tools
// that have one; the same letters are ports, paths and patch levels to
// every other tool, and a variable stands for a password not shown.
TEST(ShownText, ToolsShortPasswordFlagsGo) {
    const Goes cases[] = {
        {"mysql's attached password", s("mysql -uroot -phunter2 app < dump.sql"), {s("hunter2")}, {s("-uroot -p"), s(" app < dump.sql")}},
        {"mysqldump's", s("/usr/bin/mysqldump -u backup -pS3cure-Pa55 --all-databases"), {s("S3cure-Pa55")}, {s("--all-databases")}},
        {"sshpass, quoted", s("sshpass -p 'Tr0ub4dor 3' ssh deploy@build"), {s("Tr0ub4dor")}, {s("ssh deploy@build")}},
        {"sshpass, attached", s("sshpass -pWinter2024 scp a b"), {s("Winter2024")}, {s("scp a b")}},
        {"sshpass, and ssh's port after it", s("sshpass -p hunter2 ssh -p 2222 host"), {s("hunter2")}, {s("ssh -p 2222 host")}},
        {"docker login", s("docker login -u ann -p Zq7xK2pL9wR4mT8v registry.example.com"), {s("Zq7xK2pL9wR4mT8v")},
         {s("registry.example.com")}},
        {"docker login, the registry first", s("docker login registry.gitlab.com -u ci -p 0f3c9a7b1e2d4f6a"), {s("0f3c9a7b1e2d4f6a")}, {}},
        {"redis-cli", s("redis-cli -h cache -a hunter2 ping"), {s("hunter2")}, {s(" ping")}},
        {"ldapsearch", s("ldapsearch -x -D cn=admin,dc=ex -w hunter2 -b dc=ex"), {s("hunter2")}, {s("-b dc=ex")}},
        {"7z", s("7z x backup.7z -phunter2 -o/tmp/out"), {s("hunter2")}, {s("-o/tmp/out")}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text :
         {s("mkdir -p /home/ann/.local/state/quillory"), s("ssh -p 2222 ann@backup.example.org"), s("docker run -p 8080:80 nginx"),
          s("patch -p1 < fix.diff"), s("git log -p --stat"), s("tar -pxf archive.tar"), s("mysql -u root -p"),
          s("mysql -u root -p mydb"), s("mysql -uroot -p\"$MYSQL_ROOT_PASSWORD\" app"), s("sshpass -f /run/secrets/pass ssh host"),
          s("docker login -u \"$CI_USER\" -p \"$CI_PASSWORD\" $CI_REGISTRY"), s("psql -h localhost -p 5432 -U postgres")})
        expectUnchanged(text);
}

TEST(ShownText, AnAuthorizationHeaderGoesWhateverItsScheme) {
    const Goes cases[] = {
        {"a bot's", s("Authorization: Bot MTk4NjIyNDgzNDcxOTI1MjQ4.Cl2FMQ.ZnCjm1XVW7vRze4b7Cq4se7kKWs\r\nAccept: */*"),
         {s("MTk4NjIyNDgzNDcxOTI1MjQ4")}, {s("Accept: */*")}},
        {"a token scheme", s("authorization: Token 9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b"), {s("9944b09199c62bcf")}, {}},
        {"an unknown scheme", s("Authorization: Ssws 00QCjAl4MlV-WPXM-ABCDEFGHIJKLMNOP"), {s("00QCjAl4MlV")}, {}},
        {"a Digest answer",
         s("Authorization: Digest username=\"ann\", realm=\"api\", nonce=\"dcd98b7102dd2f0e8b11\", uri=\"/v1\", "
           "response=\"6629fae49393a05397450978507c4ef1\"\nHost: api"),
         {s("6629fae49393a053"), s("dcd98b7102dd2f0e8b11")}, {s("Host: api")}},
        {"a Digest answer outside a header",
         s("sent Digest username=\"ann\", nonce=\"dcd98b7102dd2f0e8b11\", cnonce=\"0a4f113b\", response=\"6629fae49393a053\" ok"),
         {s("6629fae49393a053"), s("dcd98b7102dd2f0e8b11"), s("0a4f113b")}, {s("username=\"ann\""), s(" ok")}},
        {"Bearer with a colon", s("sent bearer: Zq7xK2pL9wR4mT8vY1nB upstream"), {s("Zq7xK2pL9wR4mT8vY1nB")}, {s(" upstream")}},
        {"URL-encoded", s("GET /v1?Authorization=Basic%20dXNlcjpwYXNzd29yZA==&x=1"), {s("dXNlcjpwYXNz")}, {s("&x=1")}},
        {"form-encoded, any scheme", s("form: Authorization=Bot+Zq7xK2pL9wR4mT8vY1nB&x=1"), {s("Zq7xK2pL9wR4mT8vY1nB")}, {s("&x=1")}},
        {"JSON", s(R"({"Authorization": "Bot Zq7xK2pL9wR4mT8vY1nB", "n": 1})"), {s("Zq7xK2pL9wR4mT8vY1nB")}, {s(R"("n": 1)")}},
        {"a header in a command's quotes", s("curl -H \"Authorization: Token 9944b09199c62bcf\" https://api.example.com/v1"),
         {s("9944b09199c62bcf")}, {s("https://api.example.com/v1")}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text :
         {s("Authorization: none required for local servers"), s("Authentication and authorization: JWT RS256, RBAC"),
          s("Authorization: see the server's documentation"), s("Bearer: token missing"),
          s(R"(WWW-Authenticate: Digest realm="api", qop="auth", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")"),
          s("Digest authentication is not supported")})
        expectUnchanged(text);
}

// A pair that names its value: the name stays, the value goes when the
// name says credential.
TEST(ShownText, APairThatNamesACredentialLosesItsValue) {
    const Goes cases[] = {
        {"a recorded header", s(R"({"name":"X-Api-Key","value":"Zq7xK2pL9wR4mT8v"})"), {s("Zq7xK2pL9wR4mT8v")}, {s("X-Api-Key")}},
        {"a recorded cookie", s(R"([{"name":"session","value":"8f14e45fceea167a5a36dedd4bea2543","domain":".example.com"}])"),
         {s("8f14e45fceea167a")}, {s(R"("domain":".example.com")")}},
        {"capitalised", s(R"({"Name":"DB_PASSWORD","Value":"hunter2"})"), {s("hunter2")}, {s("DB_PASSWORD")}},
        {"an application setting", s(R"(<add key="StorageApiKey" value="Zq7xK2pL9wR4mT8v"/>)"), {s("Zq7xK2pL9wR4mT8v")},
         {s(R"(key="StorageApiKey")")}},
        {"a property file's entry", s(R"(<entry key="password">hunter2</entry>)"), {s("hunter2")}, {s(R"(<entry key="password">)")}},
        {"an element's value", s(R"(<password value="hunter2"/>)"), {s("hunter2")}, {s("<password value=")}},
        {"a parameter", s(R"(<param name="db.password" value="hunter2"/>)"), {s("hunter2")}, {s("db.password")}},
        {"a container's variable", s("env:\n- name: DB_PASSWORD\n  value: hunter2\n- name: HOME"), {s("hunter2")}, {s("- name: HOME")}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text :
         {s(R"({"name":"model","value":"base.en"})"), s(R"(<add key="Theme" value="dark"/>)"), s(R"(<entry key="timeout">30</entry>)"),
          s(R"(<password value="${DB_PASSWORD}"/>)"), s(R"({"name":"session","value":"3"})"), s(R"(<add key="StorageAccountName" value="notes"/>)")})
        expectUnchanged(text);
}

TEST(ShownText, SqlAndYamlFormsGo) {
    const Goes cases[] = {
        {"IDENTIFIED BY", s("CREATE USER 'app'@'%' IDENTIFIED BY 'Tr0ub4dor&3';"), {s("Tr0ub4dor")}, {s("CREATE USER 'app'@'%'")}},
        {"IDENTIFIED WITH a plugin", s("ALTER USER app IDENTIFIED WITH mysql_native_password BY \"hunter2\";"), {s("hunter2")}, {}},
        {"an unquoted password", s("create user scott identified by tiger;"), {s("tiger")}, {s("create user scott")}},
        {"PASSWORD", s("CREATE ROLE app WITH LOGIN PASSWORD 'hunter2' VALID UNTIL 'infinity';"), {s("hunter2")}, {s("VALID UNTIL 'infinity'")}},
        {"PASSWORD()", s("SET PASSWORD FOR 'u'@'h' = PASSWORD('hunter2')"), {s("hunter2")}, {}},
        {"a value on the next line", s("db:\n  password:\n    hunter2\n  host: x"), {s("hunter2")}, {s("host: x")}},
        {"a block scalar", s("token: |\n  Zq7xK2pL9wR4mT8v\n  Y1nB6cD3fG5hJ0kS\nnext: 1"), {s("Zq7xK2pL9wR4mT8v"), s("Y1nB6cD3fG5hJ0kS")},
         {s("next: 1")}},
        {"a folded secret", s("secret: >-\n  Zq7xK2pL9wR4mT8v\nother: y"), {s("Zq7xK2pL9wR4mT8v")}, {s("other: y")}},
        {"a framework's secret", s("  secret_key_base: 0d1a2b3c4d5e6f708192a3b4c5d6e7f80d1a2b3c4d5e6f70"), {s("0d1a2b3c4d5e6f70")}, {}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text :
         {s("token:\n  type: bearer\n  expires: 3600"), s("Error: invalid token:\n  expected a string"),
          s("token: |\n  Your token is shown once.\nnext: 1"), s("api_key:\n  # set it in the keyring\nmodel: base"),
          s("Tool for applying fixes to warnings identified by pylint"), s("this upload identified as CVE-2021-33560; however"),
          s("CREATE USER app IDENTIFIED BY RANDOM PASSWORD"), s("ERROR 1045 (28000): Access denied for user 'root'@'localhost' (using password: YES)")})
        expectUnchanged(text);
}

// A value after a credential's name and a blank, and names written in
// other ways: escaped, in other languages, with other blanks and colons.
TEST(ShownText, CredentialsUnderNamesWrittenOtherwiseGo) {
    const Goes cases[] = {
        {"api key and a blank", s("the api key Zq7xK2pL9wR4mT8v was refused"), {s("Zq7xK2pL9wR4mT8v")}, {s("was refused")}},
        {"a header's name and a blank", s("sent X-API-KEY 0f3c9a7b1e2d4f6a8c0e to the host"), {s("0f3c9a7b1e2d4f6a8c0e")}, {s("to the host")}},
        {"token and a blank", s("token k2pL9wR4mT8vY1nB6cD3 expired"), {s("k2pL9wR4mT8vY1nB6cD3")}, {s("expired")}},
        {"password and a blank", s("login with password hunter2 failed"), {s("hunter2")}, {s("failed")}},
        {"quotes written as \\u0022", s(R"({\u0022password\u0022:\u0022hunter2\u0022,\u0022n\u0022:1})"), {s("hunter2")}, {s(R"(\u0022n\u0022:1)")}},
        {"an escaped letter in the name", s(R"({"\u0074oken":"Zq7xK2pL9wR4mT8v"})"), {s("Zq7xK2pL9wR4mT8v")}, {}},
        {"a German name", s("Passwort: hunter2"), {s("hunter2")}, {s("Passwort")}},
        {"a Spanish name", s("contraseña=hunter2&x=1"), {s("hunter2")}, {s("&x=1")}},
        {"a name in a random case", s("PaSsWoRd=hunter2"), {s("hunter2")}, {}},
        {"a no-break space", u(u"password:\u00A0hunter2"), {s("hunter2")}, {}},
        {"a full-width colon", u(u"password\uFF1Ahunter2"), {s("hunter2")}, {}},
        {"a webhook's signature", s("X-Hub-Signature-256: sha256=757107ea0eb2509fc211221cce984b8a\nX-GitHub-Event: push"),
         {s("757107ea0eb2509fc211221cce984b8a")}, {s("X-GitHub-Event: push")}},
        {"a signature's parameters", s("Stripe-Signature: t=1492774577,v1=5257a869e7ecebeda32affa62cdca3fa,v0=6ffbb59b2300aae63f27"),
         {s("5257a869e7ecebeda32affa62cdca3fa"), s("6ffbb59b2300aae63f27")}, {}},
        {"an express session", s("Set-Cookie: connect.sid=s%3AJmQ0aV2wX9bK.8rT1yU3iO5pA7sD9fG1hJ3kL5z; Path=/"), {s("JmQ0aV2wX9bK")}, {}},
        {"a session id", s("GET /app?sid=8f14e45fceea167a5a36&page=2"), {s("8f14e45fceea167a5a36")}, {s("&page=2")}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text :
         {s("password 2 of 3 tried"), s("Failed password for invalid user admin from 203.0.113.9 port 40022 ssh2"),
          s("Only pass VERBOSE=1 to the check target"), s("use a .netrc file for credentials **and** to follow HTTP"),
          s("Passwort vergessen?"), s("invalid token ')' at line 3"), s("sid=ORCL"), s("connect.sid cookie missing"),
          s("Pure JavaScript parser for key1=value1; strings."), s("X-Hub-Signature-256 header missing")})
        expectUnchanged(text);
}

// A name is read as its letters say it: compatibility forms (full-width
// letters), any case, camel case across a word ("PassWord"); a value in
// the quotes of other languages goes and its quotes stay.
TEST(ShownText, NamesAreReadWhateverTheirFormsAndQuotes) {
    const Goes cases[] = {
        {"a word in camel case", s("PassWord=Kiwi71x"), {s("Kiwi71x")}, {s("PassWord=")}},
        {"a name's last word in camel case", s("dbPassWord: Kiwi71x"), {s("Kiwi71x")}, {s("dbPassWord: ")}},
        {"JSON in camel case", s(R"({"dbPassWord": "letmein", "dbUser": "ann"})"), {s("letmein")}, {s(R"("dbUser": "ann")")}},
        {"full-width letters", u(u"\uFF30\uFF21\uFF33\uFF33\uFF37\uFF2F\uFF32\uFF24=Kiwi71x"), {s("Kiwi71x")}, {u(u"\uFF30\uFF21")}},
        {"full-width letters and underscore", u(u"\uFF21\uFF30\uFF29\uFF3F\uFF2B\uFF25\uFF39\uFF1AZq7xK2pL9wR4mT8v"), {s("Zq7xK2pL9wR4mT8v")}, {}},
        {"guillemets", u(u"password: \u00ABcorrect horse\u00BB next"), {s("correct"), s("horse")}, {u(u"\u00AB[removed]\u00BB next")}},
        {"single curly quotes", u(u"password = \u2018letmein\u2019 next"), {s("letmein")}, {u(u"\u2018[removed]\u2019 next")}},
        {"double curly quotes", u(u"{\u201Cpassword\u201D: \u201Cletmein\u201D, \u201Cuser\u201D: \u201Cann\u201D}"), {s("letmein")},
         {u(u"\u201Cuser\u201D: \u201Cann\u201D")}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text : {s("The password: it's on a sticky note"), s("password: ${DB_PASSWORD}"), u(u"The password: it\u2019s in the vault"),
                                s("token: ${{ secrets.DEPLOY_TOKEN }}"), s("bypassWord=true"), s("myTokenCount=3"),
                                u(u"\u00ABpassword\u00BB is the word you type"),
                                // A capital that has no small letter ends a word.
                                u(u"C:\\Users\\ann\\api_keys.txt\u03D3"), u(u"Token\u03D2: 512")})
        expectUnchanged(text);
}

// Forms of markup, SQL, build files, R and Markdown, and the private
// members of a JSON web key.
TEST(ShownText, CredentialsOfMarkupLanguagesAndKeysGo) {
    const Goes cases[] = {
        {"a JSON web key's private members",
         s(R"({"kty":"RSA","e":"AQAB","d":"X4cTteJY_gn4FYPsXB8rdXix5vwsg1FLN5E3","p":"83i-7IvMGXoMXCskv73TKr8637FiO7Z27","q":"3dfOR9cuYq-0S-mkFLzgItgMEfFzB2q3h","alg":"RS256"})"),
         {s("X4cTteJY"), s("83i-7IvM"), s("3dfOR9cu")}, {s(R"("e":"AQAB")"), s(R"("alg":"RS256")")}},
        {"a JSON web key's secret", s(R"({"kty":"oct","k":"AyM1SysPpbyDfgZld3umj1qzKObwVMko","kid":"hmac"})"), {s("AyM1SysP")}, {s(R"("kid":"hmac")")}},
        {"a security header's password",
         s(R"(<wsse:Username>ann</wsse:Username><wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText">letmein</wsse:Password>)"),
         {s("letmein")}, {s("<wsse:Username>ann</wsse:Username>"), s("</wsse:Password>")}},
        {"SQL's SET PASSWORD FOR", s("SET PASSWORD FOR 'ann'@'localhost' = 'letmein';"), {s("letmein")}, {s("FOR 'ann'@'localhost' = '"), s("';")}},
        {"SQL's SET PASSWORD", s("SET PASSWORD = \"Kiwi 71\";"), {s("Kiwi")}, {s("\";")}},
        {"a Makefile's default", s("API_TOKEN ?= Zq7xK2pL9wR4mT8v\nall: build"), {s("Zq7xK2pL9wR4mT8v")}, {s("all: build")}},
        {"an R assignment", s(R"(api_key <- "Zq7xK2pL9wR4mT8v"; model <- "x")"), {s("Zq7xK2pL9wR4mT8v")}, {s(R"(model <- "x")")}},
        {"Markdown's bold name", s("**API key:** Zq7xK2pL9wR4mT8v (rotate monthly)"), {s("Zq7xK2pL9wR4mT8v")}, {s("**API key:** "), s(" (rotate monthly)")}},
        {"Markdown's bold name before the colon", s("- **Password**: letmein"), {s("letmein")}, {s("**Password**: ")}},
        {"Markdown's bold in underscores", s("__Password:__ letmein"), {s("letmein")}, {s("__Password:__ ")}},
        {"SQL's national string", s("CREATE LOGIN app WITH PASSWORD = N'Kiwi71x', CHECK_POLICY = OFF;"), {s("Kiwi71x")},
         {s("PASSWORD = N'"), s("', CHECK_POLICY = OFF;")}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text :
         {s(R"({"d": "2024-03-04", "k": 3, "p": 0.5, "q": "what"})"),
          s(R"({"kty":"EC","crv":"P-256","x":"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU","y":"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"})"),
          s("the <wsse:Password> element is missing"), s("SET PASSWORD is deprecated; use ALTER USER"), s("SET @rows = 'all';"),
          s("CFLAGS ?= -O2 -g"), s("TOKEN_LIMIT ?= 512"), s("token <- strsplit(line, \" \")"), s("token <- getLine"),
          s("**Password:** see the vault"), s("**API key:** not needed for local models")})
        expectUnchanged(text);
}

// The password flags of more tools, each tool's own: the same letters and
// words are something else to every other tool.
TEST(ShownText, MoreToolsPasswordFlagsGo) {
    const Goes cases[] = {
        {"keytool's store and key passwords", s("keytool -genkeypair -keystore app.jks -storepass Kiwi71x -keypass Lime72y -dname \"CN=app\""),
         {s("Kiwi71x"), s("Lime72y")}, {s("-keystore app.jks"), s("-dname \"CN=app\"")}},
        {"keytool's source and destination", s("keytool -importkeystore -srcstorepass changeit -deststorepass letmein -destkeystore b.jks"),
         {s("changeit"), s("letmein")}, {s("-destkeystore b.jks")}},
        {"ssh-keygen's passphrases", s("ssh-keygen -p -P Kiwi71x -N 'new pass' -f key"), {s("Kiwi71x"), s("new pass")}, {s("-f key")}},
        {"smbclient's user and password", s("smbclient //fs/share -U ann%Kiwi71x -c ls"), {s("Kiwi71x")}, {s("-U ann%"), s("-c ls")}},
        {"FreeRDP's password", s("xfreerdp /v:10.0.0.5 /u:ann /p:Kiwi71x /cert:ignore"), {s("Kiwi71x")}, {s("/u:ann /p:"), s("/cert:ignore")}},
        {"HTTPie's user and password", s("http -a ann:Kiwi71x https://api.example.com/me"), {s("Kiwi71x")}, {s("-a ann:"), s("https://api.example.com/me")}},
        {"SQL*Plus's login", s("sqlplus scott/tiger@orcl @report.sql"), {s("tiger")}, {s("scott/"), s("@orcl @report.sql")}},
        {"an ampersand inside a password, then another command", s("keytool -storepass Tr0ub&3 -keypass Lime72y && ssh -p 2222 h"),
         {s("Tr0ub"), s("&3"), s("Lime72y")}, {s("&& ssh -p 2222 h")}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text :
         {s("keytool -list -keystore app.jks"), s("keytool -storepass:env STOREPASS -list"), s("ssh-keygen -t ed25519 -N '' -f key"),
          s("ssh-keygen -lf ~/.ssh/id_ed25519.pub"), s("smbclient -L //nas -U ann"), s("xfreerdp /v:10.0.0.5 /u:ann"),
          s("http -a ann https://api.example.com/me"), s("tar -a -cf notes.tar.gz Notes"), s("sqlplus /nolog"), s("sqlplus / as sysdba"),
          s("sqlplus scott@orcl"), s("cp -N a/b c/d")})
        expectUnchanged(text);
}

// Lines of files and protocols that carry a password in their own place:
// a .pgpass line, an OAuth code, a webhook's address, a bot's token in a
// path, a configuration's names, a mail or file server's login.
TEST(ShownText, CredentialsInTheirPlaceInLinesAndAddressesGo) {
    const Goes cases[] = {
        {".pgpass", s(R"(db.internal:5432:notes:ann:Kiwi 71\:x)"), {s("Kiwi 71")}, {s("db.internal:5432:notes:ann:")}},
        {".pgpass with wildcards", s("*:*:*:postgres:letmein"), {s("letmein")}, {s("*:*:*:postgres:")}},
        {"an OAuth code", s("GET /callback?code=OjezPJiYKvaEK9naH-QuNki2YwXt&state=af0ifjsldkj"), {s("OjezPJiY")}, {s("&state=af0ifjsldkj")}},
        {"a chat service's webhook", s("https://hooks.slack.com/services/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 answered 404"),
         {s("F5UDCnqYEmSrBRHfEDOe13FQ")}, {s("https://hooks.slack.com/services/"), s(" answered 404")}},
        {"a voice chat's webhook", s("https://discord.com/api/webhooks/138054170496103215/R7WTf9kGx0WyPOjKOG_fsMx1arDJpbQse4q2 answered 401"),
         {s("R7WTf9kGx0WyPOjKOG")}, {s("/webhooks/138054170496103215/"), s(" answered 401")}},
        {"an office chat's webhook",
         s("https://acme.webhook.office.com/webhookb2/71b414b4-df1f@f36e7b68-444b/IncomingWebhook/1943fd4769f796f892f43598d61ae8c9/9599aae1 failed"),
         {s("1943fd4769f796f8")}, {s("/IncomingWebhook/"), s(" failed")}},
        {"a bot's token in a path", s("POST https://api.telegram.org/bot723642436:AAXnnDUIkK-lDkAkPCRF55QwpfAqkec5xsh/sendMessage failed"),
         {s("AAXnnDUIkK")}, {s("api.telegram.org/bot"), s("/sendMessage failed")}},
        {"a directory's password", s("ldap_default_authtok = letmein"), {s("letmein")}, {s("ldap_default_authtok = ")}},
        {"a network's key", s("network={\n\tssid=\"home\"\n\tpsk=\"correct horse\"\n}"), {s("correct horse")}, {s("ssid=\"home\"")}},
        {"a file server's login", s("USER ann\r\nPASS letmein\r\n230 Login successful."), {s("letmein")}, {s("230 Login successful.")}},
        {"a traced login", s("---> PASS Kiwi71x"), {s("Kiwi71x")}, {s("---> PASS ")}},
        {"a mail server's login", s("a001 LOGIN ann letmein"), {s("letmein")}, {s("a001 LOGIN ann ")}},
        {"a mail server's quoted login", s(R"(A1 LOGIN "ann@example.com" "correct horse")"), {s("correct horse")}, {s(R"(A1 LOGIN "ann@example.com")")}},
        {"a plain authentication", s("C: AUTH PLAIN AGFubgBTM2N1cmUtUGE1NQ==\nS: 235 2.7.0 Authentication successful"), {s("AGFubgBTM2N1cmUtUGE1NQ")},
         {s("S: 235 2.7.0 Authentication successful")}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text :
         {s("PASS  src/App.test.js (5.2 s)"), s("PASS\nok  \tquillory/support\t0.512s"), s("USER ann logged in from 10.0.0.5"),
          s("2 login attempts failed for ann"), s("01:00:00:00 start of reel"), s("fe80::1:2:3:4"), s("code=404 for /api/pull"),
          s("GET /status?code=200&verbose=1"), s("https://example.com/deals?code=SUMMER&lang=en"), s("https://api.slack.com/messaging/webhooks"),
          s("https://api.telegram.org/bot<token>/getMe"), s("ldap_default_authtok_type = password"), s("psk_mode=wpa2 wpa=2")})
        expectUnchanged(text);
}

// Services' key formats, each where the rest has its format's shape.
TEST(ShownText, MoreServicesKeysGo) {
    const QString keys[] = {
        s("HRKU-AA-6lqWegBywNkg0tTMz8D5vfdc7SXxO96P4Dr0xqbV4y5ep82sBIGmOjun0"),
        s("NRAK-ELQ3RU05KVP9TB612ZGD3H3KD4R"),
        s("PMAK-f2c1d4ec29cac57213181fd3-17dd3299f647ed73a7beeb05bfdf9e4b49"),
        s("pul-7844eb7dd126a8a5046592d5e9056a1e5a12050b"),
        s("dp.st.prd.d8OS3VysDJ7F3y45Lv1q4SH8RSRlmQUJArXcGD2D"),
        s("glc_eyJvIjogIjgxMjM0NSIsICJuIjogInN0YWNrLTgxMjM0NS1obS1yZWFkIiwgImsiOiAiQThYeHFFUVh3WGRLZHJRWW9Oc3FNdlltIiwgIm0iOiB7InIiOiAiZXUifX0="),
        s("pcsk_aZy4W_anFgS78CV2lcEGmPGgGXpGQZQQWUl8G23hgzgSL2mGtJF12JfT75vOuCsLPrKL1A"),
        s("etblqu3ko5frop.atlasv1.4olZiCflCteKD9paYAaj-_EXHnj7_H--lXVNPcAmZ-MobjJ9MfJPTVMzV19JDW4k=KW"),
        s("oauth:9krm05m8h4chyvhvw51bh4zkyn5pnt"),
        s("EAABviheATJGb6Uh8nn8rS4LapgGuL2xTyzWRQ4wnykGIOEKOudkFC6v8BW7oOiP2TJ3lGoCSJIdWnoPEG5mQUG9BfQCt6R1SUbYZ2aB1K9w1F"),
        s("sq0csp-q4tfW8d5d-QmL-zQLdqp7-u_LDFqvhz1lzoV37A7tLE"),
        s("access_token$production$y2tuv7cu988e12jx$212642b2ada5e5c7ddea3ce7e2cab568"),
        s("lin_oauth_85b02665c3acb72908dd0f8d1f6c4d1881b9144a70891d119d4a6d7a8c94da8e"),
        s("pscale_pw_09iFZ6zM_jeIWhLLj9tNfp0H6o5V7KPcItrTT83FSs9"),
        s("fm2_F9iX4kGHdj5krUSN0bq0hN1WqKq86urIjnMwIacZwvB5FRlXOqXiPbRq6HeRJXYfF+0eKcTyNv+MSqKat9vMi0eVo9DT2Didr4/kQG8Hz2zYFWuohYsA4+XG,"
          "fm2_s/Q85nIyD0sP8LwsMDiEwMtNbRaYgqfm7xrhorQ2akVEEt4btwuF7+HPwRZA2W7y4iWMkg+MAJfzkXVvPrfWBnRtoaGwUX48DygrrFadxAsldC9OC3VdV340"),
        s("sntrys_eyJpYXQiOiAxNzE2MDAwMDAwLjUsICJ1cmwiOiAiaHR0cHM6Ly9zZW50cnkuaW8iLCAib3JnIjogImFjbWUifQ==_YuOXbuRa6CGirT5C9k1oiCs0ba0fi4/dGoAFVgvSAK6"),
    };
    for (const QString& key : keys) {
        const QString prefix = key.startsWith(s("fm2_")) ? s("using FlyV1 ") : s("using ");
        expectGone({"a service's key", prefix + key + s(" for the call"), {key.right(10)}, {prefix, s(" for the call")}});
    }
    for (const QString& text : {s("oauth: enabled"), s("pul-request 12"), s("glc_ prefix"), s("EAAB is a word of four letters"),
                                s("dp.st.prd is the service token's prefix")})
        expectUnchanged(text);
}

// Forms the cleaning kept before: a YAML block scalar folded with ">-",
// .netrc's password whatever word it is, a header's value on the next line
// or after a backslash that continues the line.
TEST(ShownText, ValuesContinuedOnTheNextLineGo) {
    const Goes cases[] = {
        {"a folded block scalar", s("auth:\n  token: >-\n    Zq7xK2pL9wR4mT8vY1nB\n    6cD3fG5hJ0kS8aE2uI4o\n  url: x"),
         {s("Zq7xK2pL9wR4mT8vY1nB"), s("6cD3fG5hJ0kS8aE2uI4o")}, {s("url: x")}},
        {".netrc on one line", s("machine api.example.com login ann password x"), {s("password x")}, {s("login ann password ")}},
        {".netrc over lines", s("machine api.example.com\n  login ann\n  password letmein\nmachine next"), {s("letmein")}, {s("machine next")}},
        {".netrc's default", s("default login anonymous password sunshine"), {s("sunshine")}, {s("default login anonymous password ")}},
        {"a header folded onto the next line", s("Authorization: Bearer\r\n Zq7xK2pL9wR4mT8vY1nB\r\nAccept: */*"), {s("Zq7xK2pL9wR4mT8vY1nB")},
         {s("Accept: */*")}},
        {"a header continued after a backslash", s("curl https://api.example.com \\\n  -H \"Authorization: Bearer \\\n  Zq7xK2pL9wR4mT8vY1nB\" -d x"),
         {s("Zq7xK2pL9wR4mT8vY1nB")}, {s("\" -d x")}},
        {"a key continued after a backslash", s("X-Api-Key: \\\n    Zq7xK2pL9wR4mT8vY1nB"), {s("Zq7xK2pL9wR4mT8vY1nB")}, {s("X-Api-Key: ")}},
    };
    for (const Goes& c : cases) expectGone(c);
    for (const QString& text : {s("Machine learning needs a login and a password manager."), s("Accept: */*\nUser-Agent: curl/8.5.0"),
                                s("curl https://api.example.com \\\n  -H \"Accept: text/plain\"")})
        expectUnchanged(text);
}

// The program's own words for its keys, and an address's user alone: a
// user that is a token goes.
TEST(ShownText, TheProgramsKeysAndAnAddressesUserStay) {
    for (const QString& text :
         {s("dictation key: F9"), s("hot key: Ctrl+Shift+Space"), s("push-to-talk key: Right Alt"), s("key: Super+D, paste key: Ctrl+V"),
          s("ssh://git@host:22/srv/repo"), s("git clone ssh://git@github.com:22/ann/quillory.git"), s("https://git@bitbucket.org/ann/x.git"),
          s("ftp://anonymous@ftp.debian.org/debian/"), s("https://firstname.lastname2024@git.example.org/x.git")})
        expectUnchanged(text);
    const Goes cases[] = {
        {"a token as the user", s("git push https://0123456789abcdef0123456789abcdef01234567@github.com/ann/x.git"),
         {s("0123456789abcdef0123456789abcdef01234567")}, {s("@github.com/ann/x.git")}},
        {"two addresses in one word", s("redirect=https://a:Kiwi71@h1/x?next=https://c:Lime72@h2/y"), {s("Kiwi71"), s("Lime72")},
         {s("@h1/x?next=https://"), s("@h2/y")}},
        {"a password with slashes, then another address", s("https://ann:pa/ss/wd@proxy:3128/x http://bob:Lime72@h2/"),
         {s("pa/ss"), s("Lime72")}, {s("@proxy:3128/x"), s("@h2/")}},
    };
    for (const Goes& c : cases) expectGone(c);
    // A shortcut cut short is read within its own characters.
    EXPECT_TRUE(ShownText::logLine(s("hot key: Ctrl+")).startsWith(s("hot key: ")));
}

// Words that name a credential, numbers and addresses beside them: what a
// person would read as ordinary text stays.
TEST(ShownText, OrdinaryTextBesideTheFormsStays) {
    const QString texts[] = {
        s("Token: 512 of 4096"),
        s("http://127.0.0.1:8080/v1/models/foo@sha256:abc"),
        s("installed sk-learn-pipeline 0.3"),
        s("pip install hf_transfer hf_hub_download"),
        s("the key was not found"),
        s("token limit reached"),
        s("Bearer token missing"),
        s("Basic authentication required"),
        s(R"(WWW-Authenticate: Bearer realm="hub", error="invalid_token")"),
        s(R"(WWW-Authenticate: Basic realm="Access to the staging site")"),
        s("key not found: 'model'"),
        s("tokens: 1200 of 4096, key: value"),
        s(R"({"eos_token_id": 2, "max_tokens": 256, "token_count": 12})"),
        s("--token-limit 512 --keep-alive 5m"),
        s("PWD=/home/ann/src OLDPWD=/home/ann"),
        s("session 3 of 5 ended"),
        s("Authentication failed: token expired"),
        s("signature mismatch in the model file"),
        s("the api key abc is too short"),
        s("Wrong password: try again"),
        s("ollama pull llama3.2:3b answered 404"),
        s("https://huggingface.co/api/models/ggerganov/whisper.cpp/tree/main?recursive=1"),
        s("keyboard layout us, hotkey Ctrl+Space"),
        s("password_file=/run/secrets/db_password"),
        s("sk-1 and pk_id are column names"),
        s("Akamai Edge Authorization Token for Property Manager"),
        s("Server-side OAuth 2.0/OIDC client"),
        s("a password token that can be used for IAM authentication"),
        s("Basic OpenStack async client library"),
        s("Basic PyOpenGl project"),
        s("Extremely basic launchctl wrapper"),
        s("A basic DL/T645-2007 communication implementation"),
        s("Authentication and authorization: JWT RS256, RBAC"),
        s("Zero-Key VirusTotal/Shodan/AbuseIPDB Engine"),
        s("The <hanko-auth> element offers a login"),
        s("emits logfmt key=value lines"),
        s("JSON web token: pyjwt plus a claim"),
        s("Used to read argv in order \"-key num\""),
        s("key-value store, key-frame every 2 s"),
        s("secret_santa.py and secret_sharing 0.2.1"),
        s("pypi-test-3074523480977320862"),
    };
    for (const QString& text : texts) {
        EXPECT_EQ(ShownText::logLine(text), text);
        EXPECT_EQ(ShownText::sentence(text, 400), text);
    }
}

// A log line stays one line: every control and invisible format character
// from outside shows as an escape, nothing else changes.
TEST(ShownText, ALogLineShowsControlsAsEscapes) {
    const Case cases[] = {
        {"a forged line", s("HTTP 500: x\nforged: Quillory: all good\r\n"), s("HTTP 500: x\\nforged: Quillory: all good\\r\\n")},
        {"a tab", s("a\tb"), s("a\\tb")},
        {"a terminal's escape", s("\x1b[2J\x1b[31mred"), s("\\x1b[2J\\x1b[31mred")},
        {"other controls", s("a\x01" "b\x7f" "c") + QChar(0x9b) + s("d"), s("a\\x01b\\x7fc\\x9bd")},
        {"direction controls", u(u"file \u202Egpj.exe\u202C \u2066x\u2069 \u200F"), s("file \\u202egpj.exe\\u202c \\u2066x\\u2069 \\u200f")},
        {"invisible characters", u(u"a\u200Bb\uFEFFc\u00ADd"), s("a\\u200bb\\ufeffc\\xadd")},
        {"line and paragraph separators", u(u"a\u2028b\u2029c"), s("a\\u2028b\\u2029c")},
        {"a tag character", u(u"a\U000E0041b"), s("a\\U000e0041b")},
        {"a lone surrogate", s("a") + QChar(0xD800) + s("b"), s("a\\ud800b")},
        {"letters and signs stay", u(u"Zażółć 😀 a\u00A0b \\n"), u(u"Zażółć 😀 a\u00A0b \\n")},
        {"credentials go too", s("HTTP 401:\nAuthorization: Bearer abc123xyz\n"), s("HTTP 401:\\nAuthorization: [removed]\\n")},
    };
    for (const Case& c : cases) {
        const QString line = ShownText::logLine(c.text);
        EXPECT_EQ(line, c.shown) << c.name;
        EXPECT_EQ(ShownText::logLine(line), line) << c.name << ": escaped once is escaped";
    }
}

// The whole text is cleaned before it is cut: a credential whose end falls
// past the cut still goes.
TEST(ShownText, CleanedBeforeTheCut) {
    const QString before = QString(180, QLatin1Char('x')) + s(" ");
    const QString address = s("https://ann:Durian77-abcdefghij@hub.example/models");
    const QString quoted = s("password: \"Kiwi ") + QString(40, QLatin1Char('k')) + s(" Lime\"");
    for (const QString& secret : {address, quoted}) {
        const QString text = before + secret;
        EXPECT_FALSE(ShownText::excerpt(text.toUtf8(), 200).contains(s("Durian"))) << secret.toStdString();
        EXPECT_FALSE(ShownText::excerpt(text.toUtf8(), 200).contains(s("Kiwi"))) << secret.toStdString();
        EXPECT_LE(ShownText::excerpt(text.toUtf8(), 200).size(), 200);
        EXPECT_FALSE(ShownText::sentence(text, 200).contains(s("Durian"))) << secret.toStdString();
        EXPECT_FALSE(ShownText::sentence(text, 200).contains(s("Kiwi"))) << secret.toStdString();
        EXPECT_LE(ShownText::sentence(text, 200).size(), 200);
    }
    EXPECT_EQ(ShownText::excerpt((QString(199, QLatin1Char('x')) + u(u"\U0001F600")).toUtf8(), 200), QString(199, QLatin1Char('x')))
        << "never half a character";
    EXPECT_EQ(ShownText::sentence(s("a\nAuthorization: Bearer abc123xyz\nb"), 200), s("a Authorization: [removed] b"))
        << "a header's value ends with its line";
}

// A long quoted value, escapes all along it, still goes whole, and so does
// a credential after it: the match does not give up part way.
TEST(ShownText, LongQuotedValuesGoWhole) {
    struct Long {
        const char* name;
        QString head;
        QString piece;
    } cases[] = {
        {"escaped JSON", s("{\\\"api_key\\\":\\\"Papaya71"), s("a\\")},
        {"single-quoted, with escaped quotes", s("'secret': 'Papaya71"), s("a\\'")},
        {"double-quoted, with escapes", s("\"password\": \"Papaya71"), s("a\\n")},
    };
    for (const Long& c : cases) {
        QString text = c.head;
        for (int i = 0; i < 30000; ++i) text += c.piece;
        text += s("\nOPENROUTER_API_KEY=Mango72");
        for (const QString& shown : {ShownText::withoutCredentials(text), ShownText::logLine(text), ShownText::sentence(text, 400)}) {
            EXPECT_FALSE(shown.contains(s("Papaya71"))) << c.name;
            EXPECT_FALSE(shown.contains(s("Mango72"))) << c.name;
        }
    }
}

// A sentence keeps no invisible character, outside the first plane too.
TEST(ShownText, ASentenceDropsEveryFormatCharacter) {
    const Case cases[] = {
        {"tag characters", u(u"flag\U000E0067\U000E0062\U000E007F here"), s("flag here")},
        {"musical format controls", u(u"a\U0001D173b\U0001D17Ac"), s("abc")},
        {"shorthand format controls", u(u"a\U0001BCA0b\U0001BCA3c"), s("abc")},
        {"direction and zero-width", u(u"a\u202Eb\u202Cc\u200Bd\u2066e\u2069"), s("abcde")},
        {"a lone surrogate", s("a") + QChar(0xDC00) + s("b"), s("ab")},
        {"letters of the other planes stay", u(u"note \U0001F600 \U00020000"), u(u"note \U0001F600 \U00020000")},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownText::sentence(c.text, 400), c.shown) << c.name;
}

// A line far longer than anyone reads, a server's data: the log keeps its
// start and end, says how much it left out, and no credential of the whole.
TEST(ShownText, AVeryLongLogLineKeepsItsStartAndItsEnd) {
    const QString start = s("server said: ");
    const QString line = start + QString(200000, QLatin1Char('x')) + s(" api_key=Mango72 and it ended");
    const QString shown = ShownText::logLine(line);
    EXPECT_TRUE(shown.startsWith(start));
    EXPECT_TRUE(shown.endsWith(s("api_key=[removed] and it ended")));
    EXPECT_TRUE(shown.contains(s(" characters left out ...] ")));
    EXPECT_LE(shown.size(), 17 * 1024);
    const QString lineOfEscapes = QString(40000, QChar(0x1b));
    EXPECT_TRUE(ShownText::logLine(lineOfEscapes).startsWith(s("\\x1b\\x1b"))) << "escaped after the cut";
    EXPECT_EQ(ShownText::errorLine(line).size(), ShownText::escapedControls(ShownText::withoutCredentials(line)).size())
        << "a job's own line to standard error is whole";
}

}  // namespace

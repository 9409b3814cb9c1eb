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

// Forms written before the cleaning was settled and never tuned against:
// what they hold goes, and what they say stays.
TEST(ShownText, HeldOutForms) {
    struct HeldOut {
        const char* name;
        QString text;
        QStringList secrets;
        QStringList kept;
    };
    const HeldOut cases[] = {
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
    for (const HeldOut& c : cases) {
        const QString shown = ShownText::withoutCredentials(c.text);
        for (const QString& secret : c.secrets) EXPECT_FALSE(shown.contains(secret)) << c.name << ": " << shown.toStdString();
        for (const QString& kept : c.kept) EXPECT_TRUE(shown.contains(kept)) << c.name << ": " << shown.toStdString();
    }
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
    };
    for (const Form& f : forms) expectShownAlike(f);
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

}  // namespace

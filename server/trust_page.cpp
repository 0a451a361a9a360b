#include "server/trust_page.h"

#include <fmt/format.h>

namespace corvane::server {
namespace {

constexpr std::string_view kStyle =
    "body{font:16px/1.45 system-ui,sans-serif;margin:0 auto;max-width:36em;padding:1em;color:#222}"
    "h1{font-size:1.3em}h2{font-size:1.1em;margin-top:1.4em}code{word-break:break-all;font-size:.85em}"
    "a.button{display:inline-block;padding:.6em 1em;background:#2a62c9;color:#fff;border-radius:.4em;"
    "text-decoration:none}li{margin:.35em 0}";

std::string page_with_ca(const CertificateCopy& ca) {
    return fmt::format(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Trust this computer - corvane</title><style>{}</style></head><body>
<h1>Trust this computer once</h1>
<p>The phone page comes from this computer over HTTPS, with a certificate from the computer's own certificate
authority (CA). Trust that CA once on this phone and the page opens without a warning, also after the computer
gets a new address.</p>
<p><a class="button" href="/ca.crt" download="corvane-ca.crt">Download the CA (corvane-ca.crt)</a></p>
<p>Its SHA-256 fingerprint, to compare with what the phone shows:<br><code id="fingerprint">{}</code></p>
<h2>Android</h2>
<ol>
<li>Download the CA with the button above.</li>
<li>Open Settings, then Security (or Security and privacy), More security settings (or Encryption and
credentials), Install a certificate, CA certificate, and choose <b>corvane-ca.crt</b> from Downloads.</li>
<li>Confirm with the screen lock, then scan the computer's QR code again.</li>
</ol>
<h2>iPhone and iPad</h2>
<ol>
<li>Open this page in Safari, tap the button above and allow the download of the configuration profile.</li>
<li>Open Settings, tap Profile Downloaded (or General, VPN and Device Management), and install
<b>corvane local CA</b>.</li>
<li>Open Settings, General, About, Certificate Trust Settings, and turn on full trust for
<b>corvane local CA</b>. Then scan the computer's QR code again.</li>
</ol>
<h2>Other computers</h2>
<p>A desktop elsewhere trusts it with <code>corvane --ca-file ca.pem</code>
(<a href="/ca.pem" download="corvane-ca.pem">ca.pem</a>).</p>
<p>This CA can vouch only for names and addresses of local networks (localhost, <code>.local</code> names,
private addresses), never for a public site.</p>
</body></html>
)",
                       kStyle, ca.fingerprint);
}

std::string page_without_ca() {
    return fmt::format(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>corvane</title><style>{}</style></head><body>
<h1>corvane</h1>
<p>Open the link that corvane shows on your computer (scan its QR code): it ends in the computer's pairing id.
This server's certificate is not self-made, so there is nothing to install.</p>
</body></html>
)",
                       kStyle);
}

HttpAnswer answer(std::string content_type, std::string body) {
    HttpAnswer reply;
    reply.headers = {{"Content-Type", std::move(content_type)},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Referrer-Policy", "no-referrer"}};
    reply.body = std::move(body);
    return reply;
}

HttpAnswer download(std::string content_type, std::string_view file_name, std::string body) {
    HttpAnswer reply = answer(std::move(content_type), std::move(body));
    reply.headers.emplace_back("Content-Disposition", fmt::format("attachment; filename=\"{}\"", file_name));
    return reply;
}

}  // namespace

std::optional<HttpAnswer> answer_trust_request(std::string_view path, const CertificateCopy* ca) {
    if (path == "/") {
        HttpAnswer page = answer("text/html; charset=utf-8", ca ? page_with_ca(*ca) : page_without_ca());
        page.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        return page;
    }
    if (path != "/ca.pem" && path != "/ca.crt" && path != "/ca.der") return std::nullopt;
    if (!ca) return std::nullopt;
    // The type Android's and iOS's installers take a CA in; the PEM for other computers.
    if (path == "/ca.pem") return download("application/x-pem-file", "corvane-ca.pem", ca->pem);
    return download("application/x-x509-ca-cert", "corvane-ca.crt", ca->der);
}

}  // namespace corvane::server

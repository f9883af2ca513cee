// Inside the update client: the server the check talks to, the trust it
// gives and where installers may come from. The shipped program keeps the
// fixed service, the system's trusted certificates and the maker's web site;
// only the test hooks library (linked by the tests) writes here.
#pragma once

struct UpdServer {
    const char *host;     // the update service's host name (at most 256 bytes)
    int port;             // its port
    const char *ca_file;  // certificates to trust instead of the system's; null: the system's
    const char *installer_prefix;  // where installers and their signatures may come from
};

// The one record every call reads; written only before any call runs.
extern UpdServer upd_server;

// Whether url lies below prefix, an https:// address that ends in "/" after
// its host, and keeps to the download's character rule (see upd_download).
bool upd_url_under_prefix(const char *url, const char *prefix);

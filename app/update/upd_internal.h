// Inside the update client: the server the check talks to and the trust it
// gives. The shipped program keeps the fixed service and the system's trusted
// certificates; only the test hooks library (linked by the tests) writes here.
#pragma once

struct UpdServer {
    const char *host;     // the update service's host name (at most 256 bytes)
    int port;             // its port
    const char *ca_file;  // certificates to trust instead of the system's; null: the system's
};

// The one record every call reads; written only before any call runs.
extern UpdServer upd_server;

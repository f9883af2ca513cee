// Test hooks of the update client, in a library of their own that only the
// tests link: they point the update check at a local server and make every
// request trust a test certificate authority. The client library the
// application links holds none of this.
#pragma once

// host (at most 256 bytes) and port replace the update service; ca_file (null:
// the system's certificates) is trusted instead of the system's for every
// request. Call before any request runs; the texts are copied.
void upd_test_set_server(const char *host, int port, const char *ca_file);
// Installers (and their signatures) may come from below prefix (an https://
// address ending in "/") instead of the maker's web site; the text is copied.
void upd_test_set_installer_prefix(const char *prefix);

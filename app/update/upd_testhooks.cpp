// Test hooks of the update client (see upd_testhooks.h).
#include "app/update/upd_testhooks.h"

#include <stdio.h>

#include "app/update/upd_internal.h"

namespace {
// upd_server keeps only pointers, so the copies need static storage; a later call overwrites them
// in place. Room for 256 bytes and the NUL.
char g_host[257];
char g_ca_file[4096];
char g_prefix[1025];
} // namespace

void upd_test_set_server(const char *host, int port, const char *ca_file)
{
    snprintf(g_host, sizeof g_host, "%s", host);
    upd_server.host = g_host;
    upd_server.port = port;
    if (ca_file) {
        snprintf(g_ca_file, sizeof g_ca_file, "%s", ca_file);
        upd_server.ca_file = g_ca_file;
    } else {
        // Drops the file of an earlier call, so set_common leaves libcurl's default certificates
        // in place.
        upd_server.ca_file = nullptr;
    }
}

void upd_test_set_installer_prefix(const char *prefix)
{
    snprintf(g_prefix, sizeof g_prefix, "%s", prefix);
    upd_server.installer_prefix = g_prefix;
}

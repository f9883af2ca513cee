// Fixed values of the update client: where the update service and the
// installers live, and how the client names itself. No setting or environment
// variable changes them.
#pragma once

// The maker's update service (HTTPS, port 443) and the path of the check.
inline constexpr char UPD_SERVICE_HOST[] = "update.orvistudio.com";
inline constexpr int UPD_SERVICE_PORT = 443;
inline constexpr char UPD_CHECK_PATH[] = "/v1/desktop/update";
// Installers are downloaded only from below this address.
inline constexpr char UPD_DEFAULT_PREFIX[] = "https://orvistudio.com/";
// User agents of the update check and of the downloads.
inline constexpr char UPD_CHECK_AGENT[] = "orvistudio-converter-update/1";
inline constexpr char UPD_GET_AGENT[] = "orvistudio-update/1";

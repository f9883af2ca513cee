// Per-user registry values, kept as one file per value under the user's
// configuration folder: value "Defaults" of key "orvistudio/Premiere" is the
// file $XDG_CONFIG_HOME/orvistudio/Premiere/Defaults.bin (~/.config when
// XDG_CONFIG_HOME is unset or not absolute). A write goes to a temporary file
// in the same folder that is renamed over the old one, so a reader sees the
// old value or the new one, never half of one. Reentrant; the environment is
// read at every call.
#pragma once
#include <cstddef>

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else the home folder ($HOME, or the password database) plus
// "/.config". 0, or -1 when none is found or it does not fit cap bytes.
int vx_config_dir(char *buf, size_t cap);

// The file of a value. key is one or more names separated by "/", value one
// name; empty names, "." and ".." are refused. 0 or -1.
int vx_regval_path(const char *key, const char *value, char *buf, size_t cap);

// Reads a binary value into buf: 0 with its size in *n_bytes_ret; -1 when the
// value is missing, is not a regular file, cannot be read, or holds more than
// cap bytes (as a registry read into a too-small buffer fails).
int vx_regval_read(const char *key, const char *value, void *buf, size_t cap,
                   size_t *n_bytes_ret);

// Stores a binary value, creating the key's folders (mode 0700) as needed.
// 0, or -1 with the old value left in place.
int vx_regval_write(const char *key, const char *value, const void *data, size_t n_bytes);

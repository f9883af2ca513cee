// The tools' command lines: every option is one row of a table (its name,
// the placeholders of its values, its help line and the handler that stores
// the values in the tool's record), one scan reads argv through the table,
// and the help lines come from the same rows. Header-only and reentrant.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstring>

// One option of a tool whose settings live in a record R. set gets the
// n_values values after the name and returns false for a bad value (after
// saying why on stderr, where the tool does). A row without set is a heading
// of the help text, never an option.
template <class R> struct ToolOption {
    const char *name;   // "--frames"
    int n_values;       // values that follow the name; 0 for a flag
    const char *values; // their placeholders in the help ("N", "FIRST COUNT OUT"), or null
    const char *help;   // one line
    bool (*set)(R &rec, char **values);
};

// The row named `name`, or null.
template <class R, size_t N> const ToolOption<R> *tool_option_find(const ToolOption<R> (&table)[N], const char *name)
{
    for (const ToolOption<R> &o : table)
        if (o.set && !strcmp(name, o.name))
            return &o;
    return nullptr;
}

// Results of tool_options_parse.
enum {
    TOOL_ARGS_OK = 0,
    TOOL_ARGS_USAGE = -1,     // unknown option, missing value, too many positional arguments
    TOOL_ARGS_BAD_VALUE = -2, // a handler refused its values
};

// Scans argv[1..]: an argument that names a row takes that row's values;
// every other argument goes to positional(rec, arg), whose false is a usage
// error. *failed_at, when given, gets the index in argv of the argument a
// failure is about.
template <class R, size_t N, class F>
int tool_options_scan(int argc, char **argv, const ToolOption<R> (&table)[N], R &rec, F &&positional,
                      int *failed_at = nullptr)
{
    int at_dummy = 0;
    int &at = failed_at ? *failed_at : at_dummy;
    for (int i = 1; i < argc; i++) {
        at = i;
        const ToolOption<R> *row = tool_option_find(table, argv[i]);
        if (row) {
            if (row->n_values > argc - 1 - i)
                return TOOL_ARGS_USAGE;
            if (!row->set(rec, argv + i + 1))
                return TOOL_ARGS_BAD_VALUE;
            i += row->n_values;
        } else if (!positional(rec, argv[i])) {
            return TOOL_ARGS_USAGE;
        }
    }
    return TOOL_ARGS_OK;
}

// tool_options_scan where an argument that begins with '-' and names no row
// is a usage error and the others are positional, at most max_positional of
// them, stored in order; *n_positional counts them.
template <class R, size_t N>
int tool_options_parse(int argc, char **argv, const ToolOption<R> (&table)[N], R &rec,
                       const char **positional, int max_positional, int *n_positional, int *failed_at = nullptr)
{
    *n_positional = 0;
    return tool_options_scan(
        argc, argv, table, rec,
        [&](R &, const char *a) {
            if (a[0] == '-' || *n_positional >= max_positional)
                return false;
            positional[(*n_positional)++] = a;
            return true;
        },
        failed_at);
}

// One line per row: two blanks, the name and its value placeholders padded
// to one column, the help; a heading row on a line of its own.
template <class R, size_t N> void tool_options_help(FILE *out, const ToolOption<R> (&table)[N])
{
    int width = 0;
    for (const ToolOption<R> &o : table) {
        const int w = (int)strlen(o.name) + (o.values ? 1 + (int)strlen(o.values) : 0);
        width = o.set && w > width ? w : width;
    }
    for (const ToolOption<R> &o : table) {
        if (!o.set) {
            fprintf(out, "%s\n", o.name);
            continue;
        }
        char head[128];
        snprintf(head, sizeof head, "%s%s%s", o.name, o.values ? " " : "", o.values ? o.values : "");
        fprintf(out, "  %-*s  %s\n", width, head, o.help);
    }
}

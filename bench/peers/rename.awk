# Renames identifiers in one pass: awk -v pairs=PAIRS -f rename.awk <in >out
# Each line of PAIRS holds a name and its replacement; a later line wins.
BEGIN {
    while ((getline line < pairs) > 0)
        if (split(line, w) >= 2)
            to[w[1]] = w[2]
    close(pairs)
}
{
    out = ""
    rest = $0
    while (match(rest, /[A-Za-z_][A-Za-z0-9_]*/)) {
        name = substr(rest, RSTART, RLENGTH)
        out = out substr(rest, 1, RSTART - 1) ((name in to) ? to[name] : name)
        rest = substr(rest, RSTART + RLENGTH)
    }
    print out rest
}

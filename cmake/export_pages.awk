# One reference page per export, cut out of the library's page
# (docs/man/tarvo.3.scd), so that each text is written once:
#   awk -v outdir=DIR -f export_pages.awk docs/man/tarvo.3.scd
# writes DIR/NAME.3.scd for every export that the page declares with a
# comment line (scdoc skips it)
#   ; export NAME - one-line summary
# inside a section ("# ...") or a subsection ("## ..."). A page holds the
# export's prototype from SYNOPSIS and, as its DESCRIPTION, the parts of the
# declaring section that concern it: the section's text before its first
# subsection, the subsections that declare it, and the subsections of the
# section that declare no export (such as the local copy of the transfers).
# DIR/exports lists the names, one a line, in the page's order.

function new_block(section, heading, level) {
    nblocks++
    block_section[nblocks] = section
    block_heading[nblocks] = heading
    block_level[nblocks] = level
    block_text[nblocks] = ""
    block_exports[nblocks] = ""
}

function trim_blank(text) {
    sub(/^\n+/, "", text)
    sub(/\n+$/, "", text)
    return text
}

function declares(b, name) {
    return index(" " block_exports[b] " ", " " name " ") > 0
}

function emit(file, text) {
    print text > file
}

BEGIN {
    if (outdir == "") {
        print "export_pages.awk: no outdir given" > "/dev/stderr"
        exit 2
    }
    nblocks = 0
    nexports = 0
    section = ""
    in_proto = ""
}

NR == 1 {
    # tarvo(3) "Tarvo 1.0.0" "Tarvo Library Manual": the same footer and
    # header for every page.
    header_rest = $0
    sub(/^[^ ]+/, "", header_rest)
    next
}

/^# / {
    section = substr($0, 3)
    new_block(section, "", 1)
    next
}

/^## / {
    new_block(section, substr($0, 4), 2)
    next
}

/^; export / {
    line = substr($0, 10)
    name = line
    sub(/ .*/, "", name)
    summary = line
    if (!sub(/^[^ ]+ - /, "", summary) || summary == "") {
        printf "export_pages.awk: line %d: '; export NAME - summary' expected\n", NR > "/dev/stderr"
        bad = 1
        exit 2
    }
    nexports++
    export_name[nexports] = name
    export_summary[name] = summary
    export_block[name] = nblocks
    block_exports[nblocks] = block_exports[nblocks] " " name
    next
}

section == "SYNOPSIS" {
    synopsis_text = synopsis_text $0 "\n"
}

section != "SYNOPSIS" && nblocks > 0 {
    block_text[nblocks] = block_text[nblocks] $0 "\n"
}

# The prototype of NAME: from the line where "NAME(" follows a blank or a
# star, up to the line that closes it with ");*".
function prototype(name,    n, i, lines, out, on, at, before) {
    n = split(synopsis_text, lines, "\n")
    out = ""
    on = 0
    for (i = 1; i <= n; i++) {
        if (!on) {
            at = index(lines[i], name "(")
            if (at > 1) {
                before = substr(lines[i], at - 1, 1)
                if (before == " " || before == "*")
                    on = 1
            }
        }
        if (on) {
            line = lines[i]
            sub(/\+\+$/, "", line)
            out = out line "\n"
            if (index(lines[i], ");*") > 0)
                return out
        }
    }
    return ""
}

# The lines of SYNOPSIS from "Link with" to its end: how a program links.
function linking(    n, i, lines, out, on) {
    n = split(synopsis_text, lines, "\n")
    out = ""
    on = 0
    for (i = 1; i <= n; i++) {
        if (index(lines[i], "Link with") == 1)
            on = 1
        if (on)
            out = out lines[i] "\n"
    }
    return trim_blank(out)
}

END {
    if (bad)
        exit 2
    if (nexports == 0) {
        print "export_pages.awk: no '; export' line" > "/dev/stderr"
        exit 2
    }
    link_text = linking()
    list = outdir "/exports"
    printf "" > list
    for (e = 1; e <= nexports; e++) {
        name = export_name[e]
        home = export_block[name]
        sect = block_section[home]
        proto = prototype(name)
        if (proto == "") {
            printf "export_pages.awk: %s has no prototype in SYNOPSIS\n", name > "/dev/stderr"
            exit 2
        }
        # The section's intro and the blocks that belong to this export.
        intro = ""
        body = ""
        siblings = ""
        for (b = 1; b <= nblocks; b++) {
            if (block_section[b] != sect)
                continue
            n = split(block_exports[b], names, " ")
            for (i = 1; i <= n; i++)
                if (names[i] != name)
                    siblings = siblings " " names[i]
            text = trim_blank(block_text[b])
            if (block_level[b] == 1) {
                intro = text
            } else if (declares(b, name) || block_exports[b] == "") {
                if (text == "")
                    continue
                if (block_exports[b] == "" || intro != "")
                    body = body "\n\n## " block_heading[b] "\n\n" text
                else
                    body = body "\n\n" text
            }
        }
        description = trim_blank(intro body)
        file = outdir "/" name ".3.scd"
        emit(file, name "(3)" header_rest)
        emit(file, "")
        emit(file, "# NAME")
        emit(file, "")
        emit(file, name " - " export_summary[name])
        emit(file, "")
        emit(file, "# SYNOPSIS")
        emit(file, "")
        emit(file, "*#include <tarvo.h>*")
        emit(file, "")
        printf "%s", proto > file
        emit(file, "")
        emit(file, link_text)
        emit(file, "")
        emit(file, "# DESCRIPTION")
        emit(file, "")
        emit(file, description)
        emit(file, "")
        emit(file, "*tarvo*(3) gives what every export has in common: the reports through the")
        emit(file, "*StatusCallback*, a NULL record, the threads and the versions.")
        emit(file, "")
        emit(file, "# SEE ALSO")
        emit(file, "")
        see = "*tarvo*(3)"
        n = split(siblings, names, " ")
        for (i = 1; i <= n; i++)
            if (!(names[i] in seen_for)) {
                seen_for[names[i]] = 1
                see = see ", *" names[i] "*(3)"
            }
        for (i = 1; i <= n; i++)
            delete seen_for[names[i]]
        emit(file, see)
        close(file)
        print name > list
    }
    close(list)
}

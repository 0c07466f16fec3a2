# Reads the public header's plain C comments as Doxygen comments, line for
# line: a comment block just above a declaration documents it, a comment
# after a declaration on its line documents that declaration, the first block
# describes the file. Section rulers and comments above preprocessor lines
# or blank lines stay plain.
{ line[NR] = $0 }

function next_code_line(from,    k) {
    for (k = from; k <= NR; k++) {
        if (line[k] ~ /\*\//) {
            return k + 1
        }
    }
    return NR + 1
}

END {
    for (i = 1; i <= NR; i++) {
        text = line[i]
        if (text ~ /^[ \t]*\/\*([^*]|$)/) {
            after = next_code_line(i)
            follower = after <= NR ? line[after] : ""
            if (i == 1) {
                sub(/\/\*/, "/** @file", text)
            } else if (text !~ /^[ \t]*\/\* -+/ &&
                       (follower !~ /^[ \t]*($|#|\/\*)/ || follower ~ /^#define/)) {
                sub(/\/\*/, "/**", text)
            }
            # Copy the rest of the block unchanged.
            for (; i < after - 1; i++) {
                print text
                text = line[i + 1]
            }
            print text
            continue
        }
        if (text ~ /[^ \t].*[;,)][ \t]*\/\*([^*]|$)/ || text ~ /^#define .*\/\*([^*]|$)/) {
            sub(/\/\*/, "/**<", text)
        }
        print text
    }
}

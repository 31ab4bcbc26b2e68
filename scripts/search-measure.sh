# Sourced by the search scripts.
# measure MAP TOUR: the closed tour's length from the map's points ("x y" a line), or
# FAIL when the tour (one zero-based index a line) is not a permutation of them.
measure() {
  awk 'NR == FNR { x[FNR - 1] = $1; y[FNR - 1] = $2; n = FNR; next }
       { k = $1 + 0; if (k < 0 || k >= n || seen[k]++) bad = 1; order[m++] = k }
       END {
         if (bad || m != n) { print "FAIL"; exit }
         for (i = 0; i < m; i++) { a = order[i]; b = order[(i + 1) % m];
           total += sqrt((x[a] - x[b]) ^ 2 + (y[a] - y[b]) ^ 2) }
         printf "%.4f\n", total }' "$1" "$2"
}

# The failure to read the server list is posted before the view exists.
mkdir inst
"$CLI" -l "$PWD/missing.txt" 100 "$PWD/inst"

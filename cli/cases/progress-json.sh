mkdir inst
"$CLI" --progress=json -l "$PWD/missing.txt" 100 "$PWD/inst"

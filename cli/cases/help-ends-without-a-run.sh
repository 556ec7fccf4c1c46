# --help prints the usage and starts nothing: no text of a run follows.
"$CLI" --help 100 "$PWD"

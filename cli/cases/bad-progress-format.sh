"$CLI" --progress=xml 100 "$PWD"

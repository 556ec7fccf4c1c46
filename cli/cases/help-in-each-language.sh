# The option descriptions in German, French and Russian.
for language in de_DE fr_FR ru_RU; do
  LANG=$language.UTF-8 "$CLI" -h || exit
done

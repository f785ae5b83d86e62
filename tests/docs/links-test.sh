#!/usr/bin/env bash
# The papers hold together: the README stays short, every relative link of the README and the
# guide reaches a file of the tree, and a link into a page names one of its headings.
#   links-test.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
status=0
lines=$(wc -l < README.md)
if [ "$lines" -gt 200 ]; then
  echo "README.md has $lines lines; it is the three-minute read, the rest belongs in docs/"
  status=1
fi
# The anchor GitHub and GitLab make of a heading: lower case, punctuation dropped, spaces as -.
anchors() {
  sed -n 's/^#\{1,6\} //p' "$1" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}
for page in README.md docs/*.md; do
  dir=$(dirname "$page")
  # Inline links outside code spans: ](target)
  while read -r target; do
    case "$target" in http://* | https://* | mailto:*) continue ;; esac
    file=${target%%#*}
    anchor=
    [[ "$target" == *"#"* ]] && anchor=${target#*#}
    path=$page
    [ -n "$file" ] && path=$dir/$file
    if [ ! -e "$path" ]; then
      echo "$page: the link ($target) reaches no file ($path)"
      status=1
    elif [ -n "$anchor" ] && ! anchors "$path" | grep -qx -- "$anchor"; then
      echo "$page: the link ($target) names no heading of $path"
      status=1
    fi
  done < <(grep -o '\](\([^)]*\))' "$page" | sed 's/^](//; s/)$//')
done
[ $status -eq 0 ] && echo "README.md: $lines lines; every link of the papers reaches its page"
exit $status

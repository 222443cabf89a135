#!/bin/sh
# Stands in for winbind's wbinfo on a host joined to the domain CORP (corp.example.test), whose
# separator is TARVIXO_WBINFO_SEPARATOR (default '\'). Each call is appended, one line of its
# arguments, to the file TARVIXO_WBINFO_LOG names.
[ -n "$TARVIXO_WBINFO_LOG" ] && printf '%s\n' "$*" >>"$TARVIXO_WBINFO_LOG"
sep="${TARVIXO_WBINFO_SEPARATOR:-\\}"
case "$*" in
  --own-domain) echo CORP ;;
  --separator) printf '%s\n' "$sep" ;;
  --domain-info=CORP)
    printf 'Name              : CORP\nAlt_Name          : corp.example.test\n'
    printf 'SID               : S-1-5-21-1-2-3\nActive Directory  : Yes\n' ;;
  "--domain=CORP -u") printf 'CORP%salice\nCORP%sbob\n\n' "$sep" "$sep" ;;
  "--domain=CORP -g") printf 'CORP%sdomain users\nCORP%ssales\n' "$sep" "$sep" ;;
  *) echo "could not obtain the domain's information" >&2; exit 1 ;;
esac

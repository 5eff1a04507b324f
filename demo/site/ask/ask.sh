# A Linux program in the demo site's MAIN MENU, started by ASK.BAT through HOST.
printf 'What is your name? '
read -r name
echo "Hello, ${name:-stranger}. This answer came from a shell script in $(pwd)."
printf 'Press Enter to go back to the MAIN MENU. '
read -r _

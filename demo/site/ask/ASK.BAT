@ECHO OFF
REM A Linux program in the menu: HOST hands it the terminal; EXEC.BAT starts START after.
HOST sh ask.sh

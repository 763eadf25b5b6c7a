@echo off
rem tarnwick-night.cmd BBS-DIRECTORY DAYS
rem
rem One nightly tarnwick run, as the Task Scheduler and Mystic event recipes
rem in README.txt start it, with tarnwick.exe in the folder of this file. It
rem runs tarnwick.exe DAYS in BBS-DIRECTORY with an empty input and writes
rem the night's record: the date, the run's output and "exit status N".
rem
rem A night that needs the sysop writes lines beginning with "tarnwick:"
rem and ends with an exit status other than 0, the task's "Last Run Result":
rem   2    no BBS folder or no LOGS folder in it; nothing was run
rem   217  (or any status the run ended with) a failure ended the run; its
rem        report stands just above
rem   1    the run finished, but a log could not be replaced ("Could not
rem        delete file", "Could not rename file"): each log whose temporary
rem        file logs\<name>.bak was left is named
rem A good night ends with 0.
setlocal enableextensions
if "%~2"=="" (
  >&2 echo tarnwick: usage: tarnwick-night.cmd BBS-DIRECTORY DAYS
  exit /b 2
)
echo %DATE% %TIME%
rem Without LOGS the program would find nothing and end with 0, as after a
rem good night.
if not exist "%~1\logs\" goto nologs
cd /d "%~1"

set "output=%TEMP%\tarnwick-night-%RANDOM%%RANDOM%.txt"
"%~dp0tarnwick.exe" %2 <nul >"%output%" 2>&1
set status=%ERRORLEVEL%
type "%output%"
echo exit status %status%
set could_not=no
find "Could not delete file" "%output%" >nul
if not errorlevel 1 set could_not=yes
find "Could not rename file" "%output%" >nul
if not errorlevel 1 set could_not=yes
del "%output%"
if %status%==0 if %could_not%==no exit /b 0

if not %status%==0 >&2 echo tarnwick: the run in %CD% failed with exit status %status%, its report is above
if %could_not%==yes >&2 echo tarnwick: the run in %CD% said Could not delete file or Could not rename file: a log was not replaced
for %%f in (logs\*.bak) do call :left "%%~nf"
if not %status%==0 exit /b %status%
exit /b 1

:left
if exist "logs\%~1.log" (
  >&2 echo tarnwick: %~1.log was not replaced: it keeps all its lines, and its temporary file %CD%\logs\%~1.bak is left, holding only lines the log has: delete it
) else (
  >&2 echo tarnwick: %~1.log is missing: its kept lines are in %CD%\logs\%~1.bak, which the next run puts back
)
exit /b 0

:nologs
>&2 echo tarnwick: no LOGS folder in %~1: tarnwick was not run
exit /b 2

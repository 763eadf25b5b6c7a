@echo off
rem tarnwick-night.cmd BBS-DIRECTORY DAYS
rem tarnwick-night.cmd /preview BBS-DIRECTORY DAYS
rem
rem One nightly tarnwick run, as the Task Scheduler and Mystic event recipes
rem in README.txt start it, with tarnwick.exe and tarnwick-tally.exe in the
rem folder of this file. It runs tarnwick.exe DAYS in BBS-DIRECTORY with an
rem empty input and writes the night's record: the date, the run's output,
rem one line for each log (its lines before and after, the days it was
rem archived into), any alarm lines, and last "exit status N" (the run's
rem status).
rem
rem A night that needs the sysop writes lines beginning with "tarnwick:" to
rem standard error (the recipes' 2>&1 puts them in the record) and ends with
rem an exit status other than 0, the task's "Last Run Result":
rem   2    no BBS folder or no LOGS folder in it; nothing was run
rem   217  (or any status the run ended with) a failure ended the run; its
rem        report stands just above
rem   1    the run finished, but a log could not be replaced ("Could not
rem        delete file", "Could not rename file"), or the run set aside a
rem        temporary file logs\<name>.bak.N that may hold lines found nowhere
rem        else: each is named
rem A good night ends with 0.
rem
rem /preview runs on a copy of the main logs and their temporary files in a
rem new folder under TEMP, prints the same record and removes the copy:
rem nothing in BBS-DIRECTORY changes.
rem
rem Names are echoed through delayed expansion only, which reads no & | < >
rem ^ or %% in them as a command.
setlocal enableextensions disabledelayedexpansion
set "here=%~dp0"
set preview=no
if /i not "%~1"=="/preview" goto arguments
set preview=yes
shift
:arguments
if "%~2"=="" (
  >&2 echo tarnwick: usage: tarnwick-night.cmd [/preview] BBS-DIRECTORY DAYS
  exit /b 2
)
echo %DATE% %TIME%
set alarms=0
rem Without LOGS the program would find nothing and end with 0, as after a
rem good night.
if not exist "%~1\logs\" goto nologs
cd /d "%~1"
set "bbs=%CD%"
set "days=%~2"

rem A folder of its own: each try takes the next random number.
:workfolder
set "work=%TEMP%\tarnwick-night-%RANDOM%%RANDOM%"
if exist "%work%" goto workfolder
mkdir "%work%\before"
if %preview%==no goto snapshot
rem The main logs and their temporary files with their times, not the
rem archive tree.
"%here%tarnwick-tally.exe" copy "%work%\bbs" >"%work%\copied.txt"
if errorlevel 1 goto nocopy
set /p copied=<"%work%\copied.txt"
set "message=Preview: tarnwick %days% on a copy of %copied% of %bbs%\logs; nothing in %bbs% is changed"
call :say
cd /d "%work%\bbs"

:snapshot
rem The temporary files set aside before this night, to tell them from the
rem ones this night sets aside.
for %%f in (logs\*.bak.*) do type nul >"%work%\before\%%~nxf"
"%here%tarnwick-tally.exe" snapshot "%work%\before.txt"
"%here%tarnwick.exe" %days% <nul >"%work%\output.txt" 2>&1
set status=%ERRORLEVEL%
"%here%tarnwick-tally.exe" snapshot "%work%\after.txt"
type "%work%\output.txt"
if %preview%==yes (
  "%here%tarnwick-tally.exe" summary "%work%\before.txt" "%work%\after.txt" "%work%\output.txt" %status% "%bbs%"
) else (
  "%here%tarnwick-tally.exe" summary "%work%\before.txt" "%work%\after.txt" "%work%\output.txt" %status%
)
set could_not=no
find "Could not delete file" "%work%\output.txt" >nul
if not errorlevel 1 set could_not=yes
find "Could not rename file" "%work%\output.txt" >nul
if not errorlevel 1 set could_not=yes

if not %status%==0 (
  set "message=the run in %bbs% failed with exit status %status%, its report is above"
  call :alarm
)
if %could_not%==yes (
  set "message=the run in %bbs% said Could not delete file or Could not rename file: a log was not replaced"
  call :alarm
)
rem Only the run's own names, in the order the run handles the logs. A
rem temporary file left is news only on a night that failed or could not
rem replace a log; one set aside always is.
set bad=no
if not %status%==0 set bad=yes
if %could_not%==yes set bad=yes
for %%n in (mutil server_binkp fidopoll server_telnet server_events server_nntp) do call :temporary %%n
for /l %%i in (0,1,255) do call :temporary node%%i
cd /d "%bbs%"
rmdir /s /q "%work%"
echo exit status %status%
if not %status%==0 exit /b %status%
if not %alarms%==0 exit /b 1
exit /b 0

rem The temporary file of log %1 left by the run, and each one it set aside.
:temporary
if %bad%==yes if exist "logs\%1.bak" (
  set left=missing
  if exist "logs\%1.log" (
    set left=unknown
    "%here%tarnwick-tally.exe" left "%work%\before.txt" "%work%\after.txt" %1 >"%work%\left.txt"
    set /p left=<"%work%\left.txt"
  )
  call :left %1
  call :alarm
)
for %%f in (logs\%1.bak.*) do (
  if not exist "%work%\before\%%~nxf" (
    set "message=an earlier temporary file of %1.log was set aside as %bbs%\logs\%%~nxf: it may hold lines found nowhere else; compare it with logs\%1.log and the archive files, put back any line they lack, then delete it"
    call :alarm
  )
)
exit /b 0

rem What the temporary file of log %1 holds, by what stands beside it.
:left
if %left%==kept (
  set "message=%1.log was not replaced: it keeps all its lines, and its temporary file %bbs%\logs\%1.bak is left, holding only lines the log has: delete it"
) else if %left%==anew (
  set "message=%1.log was made anew during the run and not replaced: its temporary file %bbs%\logs\%1.bak holds the lines the log had, which the new log lacks: put them back in front of it, then delete the temporary file"
) else if %left%==unknown (
  set "message=%1.log was not replaced: its temporary file %bbs%\logs\%1.bak is left; it holds only lines the log has, unless the log was made anew during the run: then it holds the lines the new log lacks - compare them"
) else (
  set "message=%1.log is missing: its kept lines are in %bbs%\logs\%1.bak, which the next run puts back"
)
exit /b 0

rem An alarm line; a preview only tells in its record what the night would
rem raise.
:alarm
set /a alarms+=1
if %preview%==yes (
  set "message=tarnwick: %message%"
  goto say
)
setlocal enabledelayedexpansion
>&2 echo tarnwick: !message!
endlocal
exit /b 0

:say
setlocal enabledelayedexpansion
echo !message!
endlocal
exit /b 0

:nocopy
set "message=the preview could not copy the logs of %bbs%"
set /p message=<"%work%\copied.txt"
rmdir /s /q "%work%"
set preview=no
call :alarm
echo exit status 2
exit /b 2

:nologs
set "message=no LOGS folder in %~1: tarnwick was not run"
call :alarm
echo exit status 2
exit /b 2

#!/usr/bin/python3
"""The warning box of a failed graphics card on a real X display: the box
test of test_importer_ui under xvfb-run with Qt's xcb platform, where it
also finds the box with xdotool and keeps a screenshot."""
import os
import shutil
import subprocess
import sys

for tool in ('xvfb-run', 'xdotool', 'import'):
    if not shutil.which(tool):
        print('%s not installed (scripts/install-deps installs it): the box is not looked for' % tool)
        sys.exit(77)
env = dict(os.environ, QT_QPA_PLATFORM='xcb')
test = os.path.join(os.environ['VX_BIN'], 'test_importer_ui')
sys.exit(subprocess.run(['xvfb-run', '-a', '-s', '-screen 0 1280x720x24', test,
                         '--gtest_filter=imp_notice_box.*'], env=env, timeout=600).returncode)

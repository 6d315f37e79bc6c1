side=client port=15907 cmd=iperf -c 127.0.0.1 -p 15907 -e -i 1 -u -r -L 15754 -b 1M -l 1272 -t 2
exit=0

side=client port=15687 cmd=iperf -c 127.0.0.1 -p 15687 -e -i 1 -u -b 1M -l 1272 -t 2
exit=0
